#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "testing/fake_backend.h"
#include "quitting.h"
#include "storage/window_state.h"
#include "storage/write_progress.h"
#include "app_builder.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1024 * 1024;

// An exit request as the application hands it over, with its hold counted.
struct QuitFixture : testing::AppFixture {
  int holds = 0;
  int releases = 0;

  milliseconds now{0};

  explicit QuitFixture(bool page_listens = true) {
    app->manage(std::make_shared<QuitClock>(QuitClock{[this] { return now; }}));
    if (page_listens) app->events().listen("main", kQuitRequestedEvent);
  }

  // Time passes and the wait looks at the progress.
  void after(milliseconds elapsed) {
    now += elapsed;
    backend->fake_loop().run_delayed();
  }

  void request_exit() {
    RunEvent event{RunEvent::Kind::ExitRequested, 0};
    event.hold_exit = [this]() -> std::function<void()> {
      ++holds;
      return [this] { ++releases; };
    };
    handle_exit_request(*app, event);
  }

  void page_says(std::uint64_t size) {
    ASSERT_TRUE(quit_pending_writes(*app, size).ok());
    backend->fake_loop().run_pending();
  }
};

TEST(Quit, SavesTheWindowStateAndWaitsUntilThePageSaysItsWritesAreDone) {
  LogCapture log;
  QuitFixture f;
  f.request_exit();
  EXPECT_THAT(f.backend->window_state->saves, ElementsAre(state_flags::kAll));
  ASSERT_EQ(f.holds, 1);
  EXPECT_EQ(f.received_events().size(), 1u);
  EXPECT_EQ(f.received_events()[0].first, kQuitRequestedEvent);

  f.page_says(50 * kMiB);
  EXPECT_EQ(log.count(fmt::format("[QUIT] Waiting for {} bytes of store writes pending at the quit request, as long as "
                                  "they make progress",
                                  50 * kMiB)),
            1);
  // Long past the stall bound, as long as bytes keep moving, within the cap.
  for (int second = 0; second < 55; ++second) {
    write_progress::add(kMiB);
    f.after(milliseconds(1000));
  }
  EXPECT_EQ(f.releases, 0);
  f.page_says(0);
  EXPECT_EQ(f.releases, 1);
  f.after(milliseconds(60000));
  EXPECT_EQ(f.releases, 1);
  for (const auto& line : log.messages()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Ending without")));
}

TEST(Quit, EndsWhenTheWritesMakeNoProgressAndSaysWhatIsDropped) {
  struct Case {
    const char* name;
    std::function<void(QuitFixture&)> run;
    std::string line;
  } cases[] = {
      {"no answer", [](QuitFixture& f) { f.after(milliseconds(3000)); },
       "the page did not answer the quit request within 3000ms"},
      {"writes that stop",
       [](QuitFixture& f) {
         f.page_says(2 * kMiB);
         f.after(milliseconds(2000));
         f.page_says(kMiB);  // one of them ended: progress
         f.after(milliseconds(4000));
         EXPECT_EQ(f.releases, 0);
         f.after(milliseconds(1000));
       },
       "the store writes pending at the quit request made no progress for 5000ms (7000ms after the quit request); "
       "dropped: 1048576 bytes of them not written"},
      // Writes begun after the request neither count as the quit's nor keep the program.
      {"a page that keeps writing",
       [](QuitFixture& f) {
         f.page_says(100);
         for (int i = 0; i < 10; ++i) {
           f.page_says(100 + 10 * i);
           f.after(milliseconds(500));
         }
       },
       "made no progress for 5000ms (5000ms after the quit request); dropped: 100 bytes"},
      // Bytes that keep moving (writes begun after the request move them too) hold the end up to the cap.
      {"writes that never end",
       [](QuitFixture& f) {
         f.page_says(50 * kMiB);
         for (int second = 0; second < 59; ++second) {
           write_progress::add(kMiB);
           f.after(milliseconds(1000));
         }
         EXPECT_EQ(f.releases, 0);
         write_progress::add(kMiB);
         f.after(milliseconds(1000));
       },
       "the store writes pending at the quit request still went on 60000ms after it; dropped: 52428800 bytes of them "
       "not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    QuitFixture f;
    f.request_exit();
    c.run(f);
    EXPECT_EQ(f.releases, 1);
    bool logged = false;
    for (const auto& line : log.lines())
      logged = logged || (line.level == log::Level::Error && line.message.find(c.line) != std::string::npos);
    EXPECT_TRUE(logged) << ::testing::PrintToString(log.messages());
    // A late answer changes nothing.
    f.page_says(0);
    EXPECT_EQ(f.releases, 1);
  }
}

TEST(Quit, HoldsNothingWithoutAPageThatListens) {
  LogCapture log;
  QuitFixture f(/*page_listens=*/false);
  f.request_exit();
  EXPECT_EQ(f.holds, 0);
  EXPECT_THAT(f.backend->window_state->saves, ElementsAre(state_flags::kAll));
  EXPECT_EQ(log.count("[QUIT] No page listens for the quit request: nothing to wait for"), 1);
  // An answer outside a quit is harmless.
  f.page_says(0);
  EXPECT_EQ(f.releases, 0);
}

TEST(Quit, TheLoopEndsOnceEveryHoldIsReleasedAndALaterRequestChangesNothing) {
  LogCapture log;
  auto backend = std::make_shared<testing::FakeBackend>();
  auto app = AppBuilder().build(testing::test_context(), backend, AppPaths{});
  int requests = 0;
  std::function<void()> release;
  app->run([&](App&, const RunEvent& event) {
    if (event.kind != RunEvent::Kind::ExitRequested) return;
    ++requests;
    release = event.hold_exit();
  });
  app->exit(3);
  backend->fake_loop().run_pending();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(backend->fake_loop().quit_requested());

  app->exit(0);
  backend->fake_loop().run_pending();
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(log.count("[APP] Exit requested again while the program is ending"), 1);
  EXPECT_FALSE(backend->fake_loop().quit_requested());

  release();
  EXPECT_TRUE(backend->fake_loop().quit_requested());
  EXPECT_EQ(backend->fake_loop().exit_code(), 3);
}

TEST(Quit, TheWaitGoesOnUntilNoAnswerNoProgressOrItsCap) {
  QuitBounds bounds;
  struct Case {
    milliseconds since_request, since_progress;
    bool answered;
    QuitStep step;
  } cases[] = {
      {milliseconds(0), milliseconds(0), false, QuitStep::Wait},
      {milliseconds(2999), milliseconds(2999), false, QuitStep::Wait},
      {milliseconds(3000), milliseconds(3000), false, QuitStep::NoAnswer},
      // An answer given, the first bound no longer counts: progress does.
      {milliseconds(3000), milliseconds(0), true, QuitStep::Wait},
      {milliseconds(59999), milliseconds(4999), true, QuitStep::Wait},
      {milliseconds(5000), milliseconds(5000), true, QuitStep::Stalled},
      {milliseconds(600000), milliseconds(5000), true, QuitStep::Stalled},
      // Progress or not, the wait ends at its cap.
      {milliseconds(60000), milliseconds(0), true, QuitStep::Capped},
      {milliseconds(600000), milliseconds(4999), true, QuitStep::Capped},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_quit_step({c.since_request, c.since_progress, c.answered}, bounds), c.step)
        << c.since_request.count() << " " << c.since_progress.count() << " " << c.answered;
}

}  // namespace
}  // namespace qb
