#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard_poller.h"
#include "commands.h"
#include "testing/fake_backend.h"
#include "ground/log.h"
#include "app_builder.h"

namespace qb {
namespace {

using testing::FakeClipboard;

// The host's log in a file of this test's own; standard output off while it lives.
class PollerLog {
 public:
  PollerLog() {
    static std::atomic<int> serial{0};
    file_ = std::filesystem::temp_directory_path() /
            ("quillbox-poller-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".log");
    std::filesystem::remove(file_);
    log::set_stdout(false);
    log::open_file(file_);
  }
  ~PollerLog() {
    log::close_file();
    log::set_stdout(true);
    std::filesystem::remove(file_);
  }
  // The messages of the watcher's log target, in order.
  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    const std::string marker = "[quillbox_lib::clipboard_poller] ";
    for (std::string line; std::getline(in, line);) {
      auto at = line.find(marker);
      if (at == std::string::npos) continue;
      auto level_end = line.rfind("][", at);
      auto level_start = line.rfind("[", level_end - 1);
      out.push_back(line.substr(level_start + 1, level_end - level_start - 1) + " " +
                    line.substr(at + marker.size()));
    }
    return out;
  }

 private:
  std::filesystem::path file_;
};

ClipboardImage image_of(std::vector<std::uint8_t> rgba, int width, int height) {
  auto image = std::make_shared<RgbaImage>();
  image->width = width;
  image->height = height;
  image->rgba = std::move(rgba);
  return image;
}

struct WatcherFixture : ::testing::Test {
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::vector<std::string> events;
  bool emit_fails = false;
  PollerLog log;
  ClipboardWatcher watcher{clipboard, [this](const std::string& event, const Json& payload) -> Status {
                             EXPECT_TRUE(payload.is_null());
                             events.push_back(event);
                             if (emit_fails) return make_error("no page");
                             return ok_status();
                           }};

  // Runs one cycle; answers the events it sent.
  std::vector<std::string> cycle() {
    events.clear();
    watcher.run_cycle();
    return events;
  }
};

using Events = std::vector<std::string>;
const Events kNone;
const Events kChanged{"clipboard-changed"};
const Events kPermission{"permission-error"};

TEST_F(WatcherFixture, FirstCycleReportsTheClipboardAndAnUnchangedOneIsSilent) {
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO [CLIPBOARD_POLLER] Poll #1 - Clipboard changed! Emitting event"});
  EXPECT_EQ(watcher.poll_count(), 3u);
}

TEST_F(WatcherFixture, ANewTextOfTheSameByteLengthIsAChange) {
  clipboard->set_text("abc");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_text("xyz");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_text("abcd");
  EXPECT_EQ(cycle(), kChanged);
}

TEST_F(WatcherFixture, EmptyingResetsSoTheSameContentIsReportedAgain) {
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_text(std::nullopt);
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(cycle(), kNone);  // still empty: logged once only
  clipboard->set_text("");    // an empty text has no fingerprint either
  EXPECT_EQ(cycle(), kNone);
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO [CLIPBOARD_POLLER] Poll #1 - Clipboard changed! Emitting event",
                             "INFO [CLIPBOARD_POLLER] Poll #2 - Clipboard is now empty, resetting hash",
                             "INFO [CLIPBOARD_POLLER] Poll #5 - Clipboard changed! Emitting event",
                         }));
}

TEST_F(WatcherFixture, AnImageWinsOverTheText) {
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
  clipboard->set_text("caption");
  clipboard->set_image(image_of(pixels, 4, 4));
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_text("another caption");  // the image still counts
  EXPECT_EQ(cycle(), kNone);
  clipboard->set_image(image_of(pixels, 4, 4));  // a new read of the same pixels
  EXPECT_EQ(cycle(), kNone);
  pixels[30] = 1;  // same size, same first and last 16 bytes
  clipboard->set_image(image_of(pixels, 4, 4));
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_image(nullptr);  // the text is what is left
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(clipboard->image_reads(), 5);
  EXPECT_EQ(clipboard->text_reads(), 5);
}

TEST_F(WatcherFixture, WhileTheGenerationStaysTheLastAnswersStandWithoutARead) {
  clipboard->set_generation(7);
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_text("other");  // not a change the platform reported
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(clipboard->text_reads(), 1);
  EXPECT_EQ(clipboard->image_reads(), 1);
  clipboard->set_generation(8);
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(clipboard->text_reads(), 2);
  clipboard->set_generation(std::nullopt);  // the platform cannot tell: every cycle reads
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(clipboard->text_reads(), 4);
  EXPECT_EQ(clipboard->image_reads(), 4);
}

TEST_F(WatcherFixture, StandingAnswersGiveTheOutcomesOfTheirReads) {
  clipboard->set_generation(1);
  clipboard->fail_text("not allowed");
  clipboard->set_image(image_of({1, 2, 3, 4}, 1, 1));
  EXPECT_EQ(cycle(), (Events{"permission-error", "clipboard-changed"}));
  EXPECT_EQ(cycle(), kPermission);  // as when read again: the image's answer cleared the mark
  EXPECT_EQ(clipboard->text_reads(), 1);
}

TEST_F(WatcherFixture, APermissionErrorIsReportedOncePerRunOfAccessErrors) {
  clipboard->fail_text("clipboard access denied by the system");
  clipboard->fail_image("clipboard access denied by the system");
  EXPECT_EQ(cycle(), kPermission);  // both reads fail: one event
  EXPECT_EQ(cycle(), kNone);
  // A good read re-arms it.
  clipboard->fail_text("");
  clipboard->fail_image("");
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->fail_text("permission denied");
  EXPECT_EQ(cycle(), kPermission);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR [CLIPBOARD_POLLER] Permission error: clipboard access denied by the system",
                             "INFO [CLIPBOARD_POLLER] Poll #3 - Clipboard changed! Emitting event",
                             "ERROR [CLIPBOARD_POLLER] Permission error: permission denied",
                             "INFO [CLIPBOARD_POLLER] Poll #4 - Clipboard is now empty, resetting hash",
                         }));
}

TEST_F(WatcherFixture, AGoodImageReadAfterAnAccessErrorReArmsWithinTheCycle) {
  clipboard->fail_text("not allowed");
  clipboard->set_image(image_of({1, 2, 3, 4}, 1, 1));
  EXPECT_EQ(cycle(), (Events{"permission-error", "clipboard-changed"}));
  EXPECT_EQ(cycle(), kPermission);  // the image read in between cleared the mark
}

TEST_F(WatcherFixture, OrdinaryFailuresAreSilentAndCountAsEmpty) {
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->fail_text("The clipboard is held open by another program");
  clipboard->fail_image("Permission Denied");  // not a pattern: the match is case-sensitive
  EXPECT_EQ(cycle(), kNone);
  // Unchanged content after a cycle that read nothing is reported again.
  clipboard->fail_text("");
  clipboard->fail_image("");
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO [CLIPBOARD_POLLER] Poll #1 - Clipboard changed! Emitting event",
                             "INFO [CLIPBOARD_POLLER] Poll #2 - Clipboard is now empty, resetting hash",
                             "INFO [CLIPBOARD_POLLER] Poll #3 - Clipboard changed! Emitting event",
                         }));
}

// A password copied from a password manager: nothing is reported, the log tells why once and holds
// none of it, and the text copied before counts as a new copy afterwards.
TEST_F(WatcherFixture, ContentMarkedSecretIsNotReportedAndCountsAsNone) {
  const std::string secret(clipboard_errors::kSecretContent);
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  clipboard->set_text("hunter2");
  clipboard->fail_text(secret);
  clipboard->fail_image(secret);
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(cycle(), kNone);
  clipboard->set_text(std::nullopt);  // the manager clears it
  clipboard->fail_text("");
  clipboard->fail_image("");
  EXPECT_EQ(cycle(), kNone);
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO [CLIPBOARD_POLLER] Poll #1 - Clipboard changed! Emitting event",
                             "INFO [CLIPBOARD_POLLER] Poll #2 - Clipboard content marked secret by its owner, not "
                             "recorded",
                             "INFO [CLIPBOARD_POLLER] Poll #5 - Clipboard changed! Emitting event",
                         }));
}

TEST_F(WatcherFixture, ARefusedImageCountsAsNoImageAndIsLoggedOncePerContent) {
  const std::string refused = std::string(clipboard_errors::kBadImage) +
                              ": the image is too large: 30000x30000 pixels need more than 256000000 bytes";
  clipboard->set_text("hello");
  clipboard->fail_image(refused);
  EXPECT_EQ(cycle(), kChanged);  // the text counts
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(cycle(), kNone);
  clipboard->fail_image("");  // the bomb went: no image
  EXPECT_EQ(cycle(), kNone);
  clipboard->fail_image(refused);  // and came back
  EXPECT_EQ(cycle(), kNone);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN [CLIPBOARD_POLLER] Clipboard image refused: " + refused,  // the image read
                             "INFO [CLIPBOARD_POLLER] Poll #1 - Clipboard changed! Emitting event",
                             "WARN [CLIPBOARD_POLLER] Clipboard image refused: " + refused,
                         }));
}

TEST_F(WatcherFixture, AReadThatEndsAbnormallyIsSilent) {
  clipboard->set_text("hello");
  clipboard->set_image(image_of({9, 9, 9, 9}, 1, 1));
  clipboard->throw_image(true);
  EXPECT_EQ(cycle(), kChanged);  // the text's fingerprint counts
  clipboard->throw_image(false);
  EXPECT_EQ(cycle(), kChanged);  // now the image's
  clipboard->throw_text(true);
  EXPECT_EQ(cycle(), kNone);
  clipboard->throw_image(true);
  EXPECT_EQ(cycle(), kNone);  // nothing read: empty, no event
  EXPECT_EQ(log.lines().back(), "INFO [CLIPBOARD_POLLER] Poll #4 - Clipboard is now empty, resetting hash");
}

TEST(WatcherSightings, EachReportedChangeKeepsWhatWasReadForThePage) {
  auto clipboard = std::make_shared<FakeClipboard>();
  auto sightings = std::make_shared<ClipboardSightings>();
  std::vector<Json> payloads;
  ClipboardWatcher watcher(clipboard, [&](const std::string&, const Json& payload) -> Status {
    payloads.push_back(payload);
    return ok_status();
  }, sightings);
  clipboard->set_text("first");
  watcher.run_cycle();
  watcher.run_cycle();  // unchanged: no report, nothing kept
  clipboard->set_text("second");
  watcher.run_cycle();
  ASSERT_EQ(payloads, (std::vector<Json>{Json{{"sighting", 1}}, Json{{"sighting", 2}}}));
  clipboard->set_text("third");  // the page reads after the next copy
  auto first = sightings->take_text(1);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");
  EXPECT_EQ(sightings->take_image(2), std::optional<ClipboardImage>(nullptr));
  auto second = sightings->take_text(2);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, "second");
}

TEST_F(WatcherFixture, AFailedEmitKeepsTheNewFingerprint) {
  emit_fails = true;
  clipboard->set_text("hello");
  EXPECT_EQ(cycle(), kChanged);
  EXPECT_EQ(cycle(), kNone);  // no retry
}

TEST(Watcher, WithoutAClipboardServiceItIsSilent) {
  int emitted = 0;
  ClipboardWatcher watcher(nullptr, [&](const std::string&, const Json&) {
    ++emitted;
    return ok_status();
  });
  watcher.run_cycle();
  EXPECT_EQ(emitted, 0);
}

// The watcher task inside an application built on the in-memory backend.
struct TaskFixture : ::testing::Test {
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<App> app;
  std::shared_ptr<testing::FakeWindow> window;
  PollerLog log;

  // Also for a fresh application in each case of a table.
  void SetUp() override {
    backend = std::make_shared<testing::FakeBackend>();
    auto dir = std::filesystem::temp_directory_path() / ("quillbox-poller-app-" + std::to_string(::getpid()));
    AppPaths paths{dir / "data", dir / "config", dir / "logs", dir / "run"};
    AppBuilder builder;
    builder.commands(host_commands());
    app = builder.build(testing::test_context(), backend, paths);
    auto created = backend->create_window(*app, app->context().windows.front());
    ASSERT_TRUE(created.ok());
    window = backend->window("main");
    app->events().listen("main", "clipboard-changed");
  }

  int delivered() const {
    int n = 0;
    for (const auto& script : window->scripts()) n += script.find("\"clipboard-changed\"") != std::string::npos;
    return n;
  }
};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A clock of the test's own, moved only by the watcher's waits, and copies made by another program at
// set times on it: a wait for a change ends at the first copy before its end.
struct ScriptedCopies {
  FakeClipboard& clipboard;
  std::vector<std::pair<long, std::string>> copies;  // (ms, text), in order
  long end_ms;
  bool tells_changes = true;
  std::string during_first_read;  // a copy made while the first read is under way
  Clock::time_point now{};
  std::uint64_t generation = 1;
  std::vector<long> reads;  // when each text read began, in ms
  std::size_t next_copy = 0;

  long ms() const { return static_cast<long>(std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count()); }
  void copy(const std::string& text) {
    clipboard.set_text(text);
    if (tells_changes) clipboard.set_generation(++generation);
  }
  // Makes the copies due by `until`; with `first_only`, stops at the first one and moves the clock to it.
  void pass(Clock::time_point until, bool first_only) {
    while (next_copy < copies.size() && Clock::time_point(milliseconds(copies[next_copy].first)) <= until) {
      const auto at = Clock::time_point(milliseconds(copies[next_copy].first));
      if (at > now) now = at;
      copy(copies[next_copy++].second);
      if (first_only) return;
    }
    if (until > now) now = until;
  }
  PollTimer timer() {
    clipboard.set_generation(tells_changes ? std::optional<std::uint64_t>(generation) : std::nullopt);
    clipboard.on_wait([this](Clock::time_point until) { pass(until, true); });
    clipboard.on_read([this] {
      reads.push_back(ms());
      if (reads.size() == 1 && !during_first_read.empty()) copy(during_first_read);
    });
    return PollTimer{[this] { return now; },
                     [this](Clock::time_point until) {
                       pass(until, false);
                       return ms() < end_ms;
                     }};
  }
};

struct CopyPace {
  const char* name;
  std::vector<std::pair<long, std::string>> copies;
  std::string during_first_read;
  bool tells_changes;
  long end_ms;
  std::vector<long> reads;
  std::vector<std::string> reported;
};

TEST_F(TaskFixture, EachChangeEndsTheWaitAndIsReadAsItComesTheReadsAGapApart) {
  std::vector<std::pair<long, std::string>> flood;
  for (int i = 0; i < 1000; ++i) flood.emplace_back(100 + i, "flood " + std::to_string(i));
  std::vector<long> flood_reads;
  for (long at = 0; at <= 1100; at += 100) flood_reads.push_back(at);
  const std::vector<CopyPace> cases = {
      {"copies 300 ms apart, each read when made", {{300, "b"}, {600, "c"}, {900, "d"}}, "", true, 3500,
       {0, 300, 600, 900}, {"a", "b", "c", "d"}},
      {"copies closer than the gap: one read a gap after the last read", {{300, "b"}, {330, "c"}, {360, "d"}}, "",
       true, 3000, {0, 300, 400}, {"a", "b", "d"}},
      {"a copy during a read: one more read a gap after it", {}, "b", true, 3000, {0, 100}, {"b"}},
      {"a thousand copies a second: a read per gap", flood, "", true, 3000, flood_reads, {}},
      {"a platform that reports no changes: a read each interval", {{300, "b"}}, "", false, 4500, {0, 2000, 4000},
       {"a", "b"}},
  };
  for (const CopyPace& pace : cases) {
    SCOPED_TRACE(pace.name);
    SetUp();  // a fresh application
    auto poller = std::make_shared<ClipboardPoller>();
    backend->clipboard->set_text("a");
    ScriptedCopies script{*backend->clipboard, pace.copies, pace.end_ms, pace.tells_changes, pace.during_first_read, {}, 1, {}, 0};
    const PollTimer timer = script.timer();
    run_polling(app, poller->interval_ms, timer);
    EXPECT_EQ(script.reads, pace.reads);
    auto sightings = ClipboardSightings::of(*app);
    std::vector<std::string> reported;
    std::string last;
    for (int n = 1; n <= delivered(); ++n) {
      auto text = sightings->take_text(static_cast<std::uint64_t>(n));
      if (text && *text) reported.push_back(last = **text);
    }
    if (pace.reported.empty()) {
      // Too many reports to keep them all: the last copy is the last one reported.
      EXPECT_EQ(delivered(), static_cast<int>(pace.reads.size()));
      EXPECT_EQ(last, pace.copies.back().second);
    } else {
      EXPECT_EQ(reported, pace.reported);
    }
  }
}

TEST_F(TaskFixture, TheIntervalIsReadJustBeforeEachWaitAndAWaitUnderWayKeepsItsLength) {
  auto poller = std::make_shared<ClipboardPoller>();
  backend->clipboard->set_text("hello");
  Clock::time_point now{};
  std::vector<long> waits;
  const PollTimer timer{[&] { return now; }, [&](Clock::time_point until) {
                          waits.push_back(static_cast<long>(std::chrono::duration_cast<milliseconds>(until - now).count()));
                          now = until;
                          if (waits.size() == 1) {
                            // Set during the first wait: that wait keeps its length, the next ones use the new value.
                            EXPECT_EQ(backend->clipboard->text_reads(), 1);
                            EXPECT_TRUE(set_polling_interval(*poller, 60000).ok());
                          }
                          if (waits.size() == 2) backend->clipboard->set_text("world");
                          return waits.size() < 3;
                        }};
  run_polling(app, poller->interval_ms, timer);
  EXPECT_EQ(waits, (std::vector<long>{2000, 50000, 50000}));
  EXPECT_EQ(backend->clipboard->text_reads(), 3);
  EXPECT_EQ(delivered(), 2);  // cycle 1 (hello) and cycle 3 (world)
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO [CLIPBOARD_POLLER] Poll #1 - Clipboard changed! Emitting event",
                             "INFO [CLIPBOARD_POLLER] Poll #3 - Clipboard changed! Emitting event",
                         }));
}

TEST_F(TaskFixture, SetPollingIntervalThroughTheCommandTableClampsOrRejects) {
  auto poller = std::make_shared<ClipboardPoller>();
  ASSERT_TRUE(app->manage(poller));
  auto call = [&](Json args) {
    Invocation invocation;
    invocation.command = "set_polling_interval";
    invocation.args = std::move(args);
    std::optional<Answer> answer;
    app->bridge().dispatch(invocation, [&](Answer a) { answer = std::move(a); });
    return answer;
  };
  auto answer = call({{"intervalMs", 60000}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, Answer::Kind::Json);
  EXPECT_TRUE(answer->value.is_null());
  EXPECT_EQ(poller->interval_ms->get(), 50000u);
  for (Json bad : {Json{{"intervalMs", -1}}, Json{{"intervalMs", 1500.5}}, Json{{"intervalMs", "1500"}},
                   Json::object()}) {
    auto refused = call(bad);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, Answer::Kind::Error) << bad.dump();
    EXPECT_EQ(poller->interval_ms->get(), 50000u) << bad.dump();
  }
  EXPECT_TRUE(log.lines().empty());  // a successful update logs nothing
}

TEST_F(TaskFixture, StartPollingRunsItsFirstCycleAtOnceOnAThreadOfItsOwn) {
  auto poller = std::make_shared<ClipboardPoller>(50000);  // one cycle within this test
  backend->clipboard->set_text("hello");
  const auto started = std::chrono::steady_clock::now();
  start_polling(app, poller->interval_ms);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().front(), "INFO [CLIPBOARD_POLLER] Polling started");  // before start_polling returns
  // The event leaves the watcher's thread through the main loop, which this test runs.
  while (delivered() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    backend->fake_loop().run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(delivered(), 1);
  EXPECT_EQ(backend->clipboard->text_reads(), 1);
}

}  // namespace
}  // namespace qb
