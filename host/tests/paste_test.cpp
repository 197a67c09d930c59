#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_builder.h"
#include "commands.h"
#include "testing/fake_backend.h"
#include "handlers.h"
#include "services/key_sender.h"
#include "paste.h"
#include "toggle.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::FakeBackend;
using testing::FakeWindow;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A clock that only the sleeper moves; `on_sleep` sees the time after each sleep.
struct FakeTime {
  std::mutex mutex;
  milliseconds now{0};
  std::vector<milliseconds> sleeps;
  std::function<void(milliseconds)> on_sleep;

  PasteTiming timing() {
    return PasteTiming{[this] {
                         std::lock_guard lock(mutex);
                         return now;
                       },
                       [this](milliseconds d) {
                         std::function<void(milliseconds)> hook;
                         milliseconds at;
                         {
                           std::lock_guard lock(mutex);
                           sleeps.push_back(d);
                           now += d;
                           at = now;
                           hook = on_sleep;
                         }
                         if (hook) hook(at);
                       }};
  }
};

// 10, 15, 22, 33, 49, 73, then 100 ms until the time-out test at or after 2000 ms.
std::vector<milliseconds> never_hidden_schedule() {
  std::vector<milliseconds> sleeps;
  milliseconds total{0};
  for (int grown : {10, 15, 22, 33, 49, 73}) sleeps.emplace_back(grown), total += milliseconds(grown);
  while (total < milliseconds(2000)) sleeps.emplace_back(100), total += milliseconds(100);
  return sleeps;
}

const HideWaitTexts kTexts{"timed out", "query failed: {}", "hidden after {}ms"};

FocusedWindow other_window(const char* instance, const char* window_class, std::uint64_t client = 0x400001) {
  FocusedWindow focus{FocusedWindow::Kind::Other, instance, window_class};
  focus.client = client;
  return focus;
}
const FocusedWindow kNoFocus{FocusedWindow::Kind::None, {}, {}};
const FocusedWindow kRoot{FocusedWindow::Kind::Root, {}, {}};
const FocusedWindow kOwn{FocusedWindow::Kind::Own, {}, {}};
const FocusedWindow kUnnamed{FocusedWindow::Kind::Unnamed, {}, {}};

// The master side of a pseudo-terminal, held by this process while it lives.
struct HeldTerminal {
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  ~HeldTerminal() {
    if (fd >= 0) close(fd);
  }
};

TEST(HoldsTerminal, ThePseudoTerminalMasterAmongTheProcessFiles) {
  EXPECT_EQ(holds_terminal(getpid()), false);
  {
    HeldTerminal terminal;
    ASSERT_GE(terminal.fd, 0);
    EXPECT_EQ(holds_terminal(getpid()), true);
  }
  EXPECT_EQ(holds_terminal(getpid()), false);
  EXPECT_EQ(holds_terminal(0), std::nullopt);
  EXPECT_EQ(holds_terminal(-1), std::nullopt);
  EXPECT_EQ(holds_terminal(std::numeric_limits<int>::max()), std::nullopt);  // no such process
}

// A process of this test without the terminal: a child that closed its copy. Killed at the end.
struct ProcessWithoutTerminal {
  pid_t pid = -1;
  explicit ProcessWithoutTerminal(const HeldTerminal& terminal) {
    pid = fork();
    if (pid == 0) {
      close(terminal.fd);
      pause();
      _exit(0);
    }
    // The child has closed its copy once its files show no terminal.
    for (int i = 0; pid > 0 && i < 500 && holds_terminal(pid) != false; ++i) usleep(2000);
  }
  ~ProcessWithoutTerminal() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(PasteNeedsPrimary, OnlyWindowsThatReadItThere) {
  HeldTerminal terminal;
  ASSERT_GE(terminal.fd, 0);
  // This test's process stands for a terminal's, the child for a program that runs none.
  const int with_terminal = getpid();
  ProcessWithoutTerminal child(terminal);
  ASSERT_GT(child.pid, 0);
  const int without_terminal = child.pid;
  struct Case {
    const char* name;
    FocusedWindow target;
    int pid;
    bool primary;
  } cases[] = {
      {"a terminal no list names", other_window("some-new-term", "Some-new-term"), with_terminal, true},
      {"st embedded in tabbed: the class is tabbed's, the process the terminal's", other_window("tabbed", "tabbed"),
       with_terminal, true},
      {"a GTK field pastes CLIPBOARD: the user's selection stays", other_window("mousepad", "Mousepad"),
       without_terminal, false},
      {"a Swing text area", other_window("SwingTarget", "SwingTarget"), without_terminal, false},
      {"gvim pastes PRIMARY, whatever its class's case", other_window("gvim", "Gvim"), without_terminal, true},
      {"gvim by its class alone", other_window("editor", "GVIM"), without_terminal, true},
      {"a window of another machine: its process is unknown", other_window("remote", "Remote"), 0, true},
      {"no window found", kUnnamed, 0, true},
      {"the root", kRoot, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paste_needs_primary(c.target, c.pid), c.primary);
  }
}

TEST(WaitForPasteTarget, WaitsUntilTheFocusIsOnAnotherProgramsWindow) {
  struct Case {
    const char* name;
    std::vector<Result<FocusedWindow>> answers;
    bool reached;
    int queries;
    std::string line;
  } cases[] = {
      {"there at once", {other_window("xterm", "XTerm")}, true, 1,
       "INFO [NATIVE_PASTE] The focus is on a window of class \"XTerm\" after 10ms"},
      {"none, the root, ours and a window without a class first: each is waited past",
       {kNoFocus, kRoot, kOwn, kUnnamed, other_window("xterm", "XTerm")}, true, 5,
       "INFO [NATIVE_PASTE] The focus is on a window of class \"XTerm\" after 129ms"},
      {"a failed query counts as no window", {make_error("bad window"), other_window("emacs", "Emacs")}, true, 2,
       "INFO [NATIVE_PASTE] The focus is on a window of class \"Emacs\" after 25ms"},
      {"never back: the time-out, with what had it last", {kNoFocus, kUnnamed}, false,
       static_cast<int>(never_hidden_schedule().size()),
       "WARN [NATIVE_PASTE] The focus did not reach another program's window within 2000ms (it is on a window "
       "without a class); pasting anyway"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeTime time;
    testing::FakeKeySender sender;
    sender.set_focus(c.answers);
    PasteTiming timing = time.timing();
    PasteTarget target = wait_for_paste_target(sender, milliseconds(0), timing);
    EXPECT_EQ(target.reached, c.reached);
    EXPECT_EQ(sender.focus_queries(), c.queries);
    EXPECT_EQ(log.messages().back(), c.line);
    EXPECT_EQ(sender.sent(), 0);  // the wait only looks
    EXPECT_TRUE(sender.activations().empty());  // nothing to go back to
  }
}

TEST(WaitForPasteTarget, AsksTheWindowManagerForTheWindowTheUserMadeActiveLast) {
  const std::uint64_t back = 0x600007;
  const FocusedWindow target = other_window("st-256color", "st-256color", back);
  const FocusedWindow on_top = other_window("xclock", "XClock", 0x800001);
  struct Case {
    const char* name;
    std::vector<Result<FocusedWindow>> answers;
    std::string activate_error;
    bool reached;
    std::string window_class;
    std::vector<std::uint64_t> activations;
  } cases[] = {
      {"the focus goes back by itself: no request", {target}, "", true, "st-256color", {}},
      {"to nobody: asked once, however long nobody has it", {kNoFocus, kNoFocus, kUnnamed, kNoFocus, target}, "",
       true, "st-256color", {back}},
      {"to another window, which is never pasted into while the wait lasts",
       {on_top, on_top, on_top, target}, "", true, "st-256color", {back}},
      {"to nobody, then another window: asked again", {kNoFocus, on_top, on_top, target}, "", true, "st-256color",
       {back, back}},
      {"the window is gone: the next client that has the focus takes the paste", {kNoFocus, on_top},
       "the window is gone", true, "XClock", {back}},
      {"never back: the time-out, pasting into what has the focus", {on_top}, "", false, "XClock", {back}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeTime time;
    testing::FakeKeySender sender;
    sender.set_active(back, c.activate_error);
    sender.set_focus(c.answers);
    PasteTiming timing = time.timing();
    PasteTarget got = wait_for_paste_target(sender, milliseconds(0), timing, back);
    EXPECT_EQ(got.reached, c.reached);
    EXPECT_EQ(got.focus.window_class, c.window_class);
    EXPECT_EQ(sender.activations(), c.activations);
    if (!c.activate_error.empty()) {
      EXPECT_TRUE(log.has(log::Level::Warn, "[NATIVE_PASTE] The window the user made active last cannot have the focus "
                                            "back: the window is gone"));
    }
  }
  {
    SCOPED_TRACE("the focus moving among other windows: at most three requests");
    LogCapture log;
    FakeTime time;
    testing::FakeKeySender sender;
    sender.set_active(back);
    std::vector<Result<FocusedWindow>> answers;
    for (std::uint64_t i = 1; i <= 10; ++i) answers.push_back(other_window("other", "Other", 0x900000 + i));
    sender.set_focus(answers);
    PasteTiming timing = time.timing();
    EXPECT_FALSE(wait_for_paste_target(sender, milliseconds(0), timing, back).reached);
    EXPECT_EQ(sender.activations().size(), static_cast<std::size_t>(kMaxActivationRequests));
    EXPECT_EQ(log.messages().back(), "WARN [NATIVE_PASTE] The focus did not reach the window the user made active "
                                     "last within 2000ms (it is on another program's window); pasting anyway");
  }
}

TEST(WaitForPasteTarget, ARepeatedQueryErrorIsLoggedOnce) {
  LogCapture log;
  FakeTime time;
  testing::FakeKeySender sender;
  sender.set_focus({make_error("no display")});
  PasteTiming timing = time.timing();
  EXPECT_FALSE(wait_for_paste_target(sender, milliseconds(0), timing).reached);
  EXPECT_EQ(log.count("[NATIVE_PASTE] Cannot tell which window has the focus: no display"), 1);
  EXPECT_EQ(log.messages().back(),
            "WARN [NATIVE_PASTE] The focus did not reach another program's window within 2000ms (it is on no window); "
            "pasting anyway");
}

TEST(WaitUntilHidden, ChecksOnAGrowingScheduleUntilTheTimeOut) {
  auto schedule = never_hidden_schedule();
  ASSERT_EQ(std::vector<milliseconds>(schedule.begin(), schedule.begin() + 7),
            (std::vector<milliseconds>{milliseconds(10), milliseconds(15), milliseconds(22), milliseconds(33),
                                       milliseconds(49), milliseconds(73), milliseconds(100)}));
  LogCapture log;
  FakeTime time;
  auto window = std::make_shared<FakeWindow>("main");
  PasteTiming timing = time.timing();
  bool confirmed = wait_until_hidden([&] { return window; }, milliseconds(0), kTexts, timing);
  EXPECT_FALSE(confirmed);
  EXPECT_THAT(time.sleeps, ElementsAreArray(never_hidden_schedule()));
  // The last check falls after the 2000 ms mark: the time-out is tested before each sleep.
  EXPECT_EQ(time.now, milliseconds(2002));
  EXPECT_EQ(window->calls().size(), time.sleeps.size());
  EXPECT_THAT(log.messages(), ElementsAre("WARN timed out"));
}

TEST(WaitUntilHidden, ConfirmsAtTheFirstCheckAfterTheHide) {
  struct Case {
    const char* name;
    milliseconds hidden_at;
    std::vector<milliseconds> sleeps;
    const char* line;
  } cases[] = {
      {"hidden at the start", milliseconds(0), {milliseconds(10)}, "INFO hidden after 10ms"},
      {"hidden after 40 ms", milliseconds(40), {milliseconds(10), milliseconds(15), milliseconds(22)},
       "INFO hidden after 47ms"},
      {"hidden after 250 ms: checks are 100 ms apart by then", milliseconds(250),
       {milliseconds(10), milliseconds(15), milliseconds(22), milliseconds(33), milliseconds(49), milliseconds(73),
        milliseconds(100)},
       "INFO hidden after 302ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeTime time;
    auto window = std::make_shared<FakeWindow>("main");
    window->set_visible(c.hidden_at.count() > 0);
    time.on_sleep = [&](milliseconds at) {
      if (at >= c.hidden_at) window->set_visible(false);
    };
    PasteTiming timing = time.timing();
    EXPECT_TRUE(wait_until_hidden([&] { return window; }, milliseconds(0), kTexts, timing));
    EXPECT_EQ(time.sleeps, c.sleeps);
    EXPECT_THAT(log.messages(), ElementsAre(c.line));
  }
}

TEST(WaitUntilHidden, FailedQueriesAndAMissingWindowNeverEndTheWaitEarly) {
  {
    SCOPED_TRACE("every query fails: one error line per pass, then the time-out");
    LogCapture log;
    FakeTime time;
    auto window = std::make_shared<FakeWindow>("main");
    window->fail("is_visible", "bad window");
    PasteTiming timing = time.timing();
    EXPECT_FALSE(wait_until_hidden([&] { return window; }, milliseconds(0), kTexts, timing));
    EXPECT_EQ(log.count("query failed: bad window"), static_cast<int>(never_hidden_schedule().size()));
    EXPECT_EQ(log.messages().back(), "WARN timed out");
  }
  {
    SCOPED_TRACE("no window on any pass: no line per pass, then the time-out");
    LogCapture log;
    FakeTime time;
    PasteTiming timing = time.timing();
    EXPECT_FALSE(wait_until_hidden([] { return std::shared_ptr<Window>(); }, milliseconds(0), kTexts, timing));
    EXPECT_THAT(time.sleeps, ElementsAreArray(never_hidden_schedule()));
    EXPECT_THAT(log.messages(), ElementsAre("WARN timed out"));
  }
  {
    SCOPED_TRACE("a start long ago times out before any check");
    LogCapture log;
    FakeTime time;
    time.now = milliseconds(5000);
    PasteTiming timing = time.timing();
    auto window = std::make_shared<FakeWindow>("main");
    EXPECT_FALSE(wait_until_hidden([&] { return window; }, milliseconds(3000), kTexts, timing));
    EXPECT_TRUE(time.sleeps.empty());
  }
}

// An application with the in-memory backend, a hidden main window and the fake clock.
struct WorkerFixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<App> app;
  std::shared_ptr<FakeWindow> window;
  FakeTime time;

  explicit WorkerFixture(bool with_window = true) {
    app = AppBuilder().build(testing::test_context(), backend, AppPaths{});
    if (with_window) {
      app->add_window(backend->create_window(*app, testing::test_context().windows[0]).value());
      window = backend->window("main");
      window->set_visible(false);
    }
    app->manage(std::make_shared<PasteTiming>(time.timing()));
  }
};

TEST(HideAndPasteWorker, PastesOnceTheFocusIsBackWithShiftInsertAndTheEntryOnPrimary) {
  LogCapture log;
  WorkerFixture f;
  f.backend->clipboard->set_text("entry");
  hide_and_paste_worker(f.app, 0);
  EXPECT_THAT(f.time.sleeps, ElementsAre(milliseconds(10), milliseconds(10)));
  EXPECT_EQ(f.backend->key_sender->sent(), 1);
  EXPECT_EQ(f.backend->clipboard->primary(), "entry");
  EXPECT_THAT(log.messages(), ElementsAre("INFO [HIDE_AND_PASTE] Window confirmed hidden after 10ms",
                                          "INFO [NATIVE_PASTE] The focus is on a window of class \"Fake-target\" after 10ms",
                                          "INFO [HIDE_AND_PASTE] Hide verified, focus restored - triggering paste",
                                          "INFO [NATIVE_PASTE] Sending Shift+Insert to the window of class \"Fake-target\", "
                                          "the entry on PRIMARY too",
                                          "INFO [NATIVE_PASTE] Linux paste triggered successfully via FakeKeys",
                                          "INFO [HIDE_AND_PASTE] Paste triggered successfully - sequence complete"));
}

TEST(HideAndPasteWorker, TheFocusHandedToNobodyGoesBackToTheWindowOfThePick) {
  LogCapture log;
  WorkerFixture f;
  f.backend->clipboard->set_text("entry");
  const std::uint64_t terminal = 0x600007;
  // Nobody has the focus after the hide until the request; then the terminal's inner window first.
  f.backend->key_sender->set_focus({kNoFocus, kNoFocus, kUnnamed, other_window("st-256color", "st-256color", terminal)});
  hide_and_paste_worker(f.app, terminal);
  EXPECT_THAT(f.backend->key_sender->activations(), ElementsAre(terminal));
  EXPECT_EQ(f.backend->key_sender->sent(), 1);
  EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] The focus is on no window: asking the window manager for the "
                                        "window the user made active last"));
  EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] The focus is on a window of class \"st-256color\" after 80ms"));
}

// Where no window manager hands the focus back, the sender gives it back once the window is hidden
// and before the focus is waited for; the hide without a pick too.
TEST(PasteWorkers, GiveTheFocusBackOnceTheWindowIsHidden) {
  for (const bool pick : {true, false}) {
    SCOPED_TRACE(pick ? "hide_and_paste" : "hide_app");
    WorkerFixture f;
    std::vector<std::string> at_give_back;
    int focus_queries = -1;
    f.backend->key_sender->on_give_focus_back = [&] {
      at_give_back = f.window->calls();
      focus_queries = f.backend->key_sender->focus_queries();
    };
    if (pick) hide_and_paste_worker(f.app, 0);
    else hide_app_worker(f.app);
    EXPECT_THAT(at_give_back, ElementsAre("is_visible"));  // the hide confirmed
    EXPECT_EQ(focus_queries, 0);
    EXPECT_EQ(f.backend->key_sender->sent(), pick ? 1 : 0);
  }
}

TEST(HideAndPasteWorker, LeavesTheUsersPrimaryToAWindowThatPastesClipboardAndReadsItsProcessOnce) {
  ASSERT_EQ(holds_terminal(getpid()), false);  // this test's process stands for the editor's
  LogCapture log;
  WorkerFixture f;
  f.backend->clipboard->set_text("entry");
  f.backend->key_sender->set_process(getpid());
  f.backend->key_sender->set_focus({kNoFocus, kUnnamed, kUnnamed, other_window("mousepad", "Mousepad")});
  hide_and_paste_worker(f.app, 0);
  EXPECT_EQ(f.backend->key_sender->sent(), 1);
  EXPECT_EQ(f.backend->clipboard->primary_writes(), 0);
  EXPECT_EQ(f.backend->key_sender->focus_queries(), 4);
  EXPECT_EQ(f.backend->key_sender->process_queries(), 1);
  EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] Sending Shift+Insert to the window of class \"Mousepad\", which "
                                        "pastes CLIPBOARD and runs no terminal: PRIMARY is left to the user's selection"));
}

// The pick goes to the window the user made active last before it, whatever showed the window; the
// window manager's choice at the hide does not count.
TEST(HideAndPaste, GoesToTheWindowTheUserMadeActiveLastBeforeThePick) {
  const std::uint64_t a = 0x600001, b = 0x700001, c = 0x800001;
  struct Case {
    const char* name;
    std::function<void(WorkerFixture&)> before_the_pick;
  } cases[] = {
      {"shown by the toggle in A, left open, the user goes to B",
       [&](WorkerFixture& f) {
         f.backend->key_sender->set_active(a);
         handle_window_visibility(*f.app, *f.window);
         f.backend->key_sender->set_active(b);
       }},
      {"shown by a second start while B is active, after a toggle in A",
       [&](WorkerFixture& f) {
         f.backend->key_sender->set_active(a);
         handle_window_visibility(*f.app, *f.window);
         (void)f.window->hide();
         f.backend->key_sender->set_active(b);
         handle_second_instance(*f.app, {"quillbox"}, "");
       }},
      {"the window manager makes another window active at the hide",
       [&](WorkerFixture& f) {
         f.backend->key_sender->set_active(b);
         ASSERT_TRUE(show_app(*f.app).ok());
         f.window->on_hide([&f] { f.backend->key_sender->set_active(c); });
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log;
    WorkerFixture f;
    k.before_the_pick(f);
    // After the hide the focus is on another window until the request.
    f.backend->key_sender->set_focus({other_window("other", "Other", c), other_window("other", "Other", c),
                                      other_window("b", "B", b)});
    ASSERT_TRUE(hide_and_paste(*f.app).ok());
    ASSERT_TRUE(f.backend->key_sender->wait_for(1));
    EXPECT_TRUE(log.wait_for("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete"));
    EXPECT_THAT(f.backend->key_sender->activations(), ElementsAre(b));
    EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] The focus is on a window of class \"B\" after 47ms"));
  }
}

TEST(HideAndPasteWorker, PastesAlsoAfterTheTimeOutsAndWithoutAMainWindow) {
  {
    SCOPED_TRACE("never hidden");
    LogCapture log;
    WorkerFixture f;
    f.window->set_visible(true);
    hide_and_paste_worker(f.app, 0);
    auto expected = never_hidden_schedule();
    expected.push_back(milliseconds(10));
    EXPECT_THAT(f.time.sleeps, ElementsAreArray(expected));
    EXPECT_TRUE(log.has(log::Level::Warn,
                        "[HIDE_AND_PASTE] Visibility check timed out after 2000ms, assuming hidden"));
    EXPECT_EQ(f.backend->key_sender->sent(), 1);
  }
  {
    SCOPED_TRACE("no main window: one error line, no wait");
    LogCapture log;
    WorkerFixture f(false);
    hide_and_paste_worker(f.app, 0);
    EXPECT_THAT(f.time.sleeps, ElementsAre(milliseconds(10)));
    EXPECT_EQ(log.messages().front(), "ERROR [HIDE_AND_PASTE] Could not get main window for verification");
    EXPECT_EQ(f.backend->key_sender->sent(), 1);
  }
  {
    SCOPED_TRACE("the focus never back: Shift+Insert after the wait, the entry on PRIMARY too");
    LogCapture log;
    WorkerFixture f;
    f.backend->clipboard->set_text("entry");
    f.backend->key_sender->set_focus({kRoot});
    hide_and_paste_worker(f.app, 0);
    EXPECT_EQ(f.backend->key_sender->sent(), 1);
    EXPECT_EQ(f.backend->clipboard->primary(), "entry");
  }
  {
    SCOPED_TRACE("another program owns CLIPBOARD: the keystroke goes, PRIMARY is not written");
    LogCapture log;
    WorkerFixture f;
    f.backend->key_sender->set_focus({other_window("urxvt", "URxvt")});
    hide_and_paste_worker(f.app, 0);
    EXPECT_EQ(f.backend->key_sender->sent(), 1);
    EXPECT_TRUE(log.has(log::Level::Warn,
                        "[NATIVE_PASTE] PRIMARY was not written: The clipboard no longer holds this program's content"));
  }
}

TEST(PasteWorkers, KeySenderFailuresAreLoggedWithTheirText) {
  {
    LogCapture log;
    WorkerFixture f;
    f.backend->key_sender->fail("XTest failed: the X server refused to press v");
    hide_and_paste_worker(f.app, 0);
    EXPECT_EQ(log.messages().back(), "ERROR [HIDE_AND_PASTE] Paste failed: XTest failed: the X server refused to press v");
    EXPECT_EQ(log.count("[NATIVE_PASTE] Linux paste triggered successfully via FakeKeys"), 0);
  }
  {
    LogCapture log;
    WorkerFixture f;
    f.backend->key_sender->fail("XTest is not available: the X server has no XTEST extension");
    native_paste_worker(f.app);
    EXPECT_TRUE(f.time.sleeps.empty());  // no hide, no wait, no pause
    EXPECT_EQ(f.backend->key_sender->focus_queries(), 1);
    EXPECT_THAT(log.messages(), ElementsAre("INFO [NATIVE_PASTE] Sending Shift+Insert to the window of class "
                                            "\"Fake-target\", the entry on PRIMARY too",
                                            "WARN [NATIVE_PASTE] PRIMARY was not written: The clipboard no longer "
                                            "holds this program's content",
                                            "ERROR [NATIVE_PASTE] Failed to send paste shortcut: XTest is not "
                                            "available: the X server has no XTEST extension"));
  }
  {
    LogCapture log;
    WorkerFixture f;
    f.app->services().key_sender = nullptr;
    native_paste_worker(f.app);
    EXPECT_THAT(log.messages(), ElementsAre("ERROR [NATIVE_PASTE] Failed to send paste shortcut: No key sender is "
                                            "available to send the paste keystroke"));
  }
}

TEST(HideAppWorker, EmitsWindowHiddenAfterTheWait) {
  {
    SCOPED_TRACE("hidden window");
    LogCapture log;
    WorkerFixture f;
    f.app->events().listen("main", "window-hidden");
    hide_app_worker(f.app);
    EXPECT_THAT(f.time.sleeps, ElementsAre(milliseconds(10), milliseconds(80)));
    EXPECT_THAT(log.messages(), ElementsAre("INFO [APP_HIDE_BG] Window confirmed hidden after 10ms",
                                            "INFO [APP_HIDE_BG] Verification complete - emitting window-hidden event",
                                            "INFO [APP_HIDE_BG] window-hidden event emitted successfully"));
    ASSERT_EQ(f.window->scripts().size(), 1u);
    EXPECT_NE(f.window->scripts()[0].find("\"event\":\"window-hidden\""), std::string::npos);
    EXPECT_NE(f.window->scripts()[0].find("\"payload\":null"), std::string::npos);
    EXPECT_EQ(f.backend->key_sender->sent(), 0);
  }
  {
    SCOPED_TRACE("main missing on every pass: the wait runs to the time-out, then the event");
    LogCapture log;
    WorkerFixture f(false);
    hide_app_worker(f.app);
    auto expected = never_hidden_schedule();
    expected.push_back(milliseconds(80));
    EXPECT_THAT(f.time.sleeps, ElementsAreArray(expected));
    EXPECT_THAT(log.messages(),
                ElementsAre("WARN [APP_HIDE_BG] Window visibility verification timed out after 2000ms, assuming hidden",
                            "INFO [APP_HIDE_BG] Verification complete - emitting window-hidden event",
                            "INFO [APP_HIDE_BG] window-hidden event emitted successfully"));
  }
  {
    SCOPED_TRACE("the window appears during the wait: looked up afresh on every pass");
    LogCapture log;
    WorkerFixture f(false);
    auto app = f.app;
    auto backend = f.backend;
    f.time.on_sleep = [&](milliseconds at) {
      if (at == milliseconds(47) && !app->window("main")) {
        app->add_window(backend->create_window(*app, testing::test_context().windows[0]).value());
        backend->window("main")->set_visible(false);
      }
    };
    hide_app_worker(f.app);
    EXPECT_EQ(log.messages().front(), "INFO [APP_HIDE_BG] Window confirmed hidden after 47ms");
  }
}

}  // namespace
}  // namespace qb
