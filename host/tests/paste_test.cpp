#include <condition_variable>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "key_sender.h"
#include "paste.h"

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

TEST(PastePlan, ByEitherWmClassName) {
  const PastePlan terminal{PasteKeys::ShiftInsert, true}, emacs{PasteKeys::ShiftInsert, false},
      other{PasteKeys::ControlV, false};
  struct Case {
    const char* instance;
    const char* window_class;
    PastePlan plan;
  } cases[] = {
      {"xterm", "XTerm", terminal},
      {"lxterminal", "Lxterminal", terminal},
      {"xfce4-terminal", "Xfce4-terminal", terminal},
      {"gnome-terminal-server", "Gnome-terminal", terminal},
      {"urxvt", "URxvt", terminal},
      {"Alacritty", "Alacritty", terminal},
      {"", "kitty", terminal},
      {"st-256color", "", terminal},
      // gvim's Shift+Insert is a middle click on Debian: PRIMARY; emacs yanks CLIPBOARD.
      {"gvim", "Gvim", terminal},
      {"emacs", "Emacs", emacs},
      {"quillbox_paste_target", "Quillbox_paste_target", other},
      {"mousepad", "Mousepad", other},
      {"chromium", "Chromium", other},
      {"featherpad", "FeatherPad", other},
      // A name that only contains a terminal's name is not one.
      {"xtermination", "Stterm-notes", other},
      {"", "", other},
  };
  for (const auto& c : cases) {
    PastePlan plan = paste_plan_for(c.instance, c.window_class);
    EXPECT_EQ(plan.keys, c.plan.keys) << c.instance << " / " << c.window_class;
    EXPECT_EQ(plan.needs_primary, c.plan.needs_primary) << c.instance << " / " << c.window_class;
  }
  EXPECT_EQ(paste_keys_name(PasteKeys::ShiftInsert), "Shift+Insert");
  EXPECT_EQ(paste_keys_name(PasteKeys::ControlV), "Control+V");
}

FocusedWindow other_window(const char* instance, const char* window_class) {
  return {FocusedWindow::Kind::Other, instance, window_class};
}
const FocusedWindow kNoFocus{FocusedWindow::Kind::None, {}, {}};
const FocusedWindow kRoot{FocusedWindow::Kind::Root, {}, {}};
const FocusedWindow kOwn{FocusedWindow::Kind::Own, {}, {}};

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
      {"none, the root and ours first: each is waited past",
       {kNoFocus, kRoot, kOwn, kNoFocus, other_window("xterm", "XTerm")}, true, 5,
       "INFO [NATIVE_PASTE] The focus is on a window of class \"XTerm\" after 129ms"},
      {"a failed query counts as no window", {make_error("bad window"), other_window("emacs", "Emacs")}, true, 2,
       "INFO [NATIVE_PASTE] The focus is on a window of class \"Emacs\" after 25ms"},
      {"never back: the time-out, with what had it last", {kNoFocus, kRoot}, false,
       static_cast<int>(never_hidden_schedule().size()),
       "WARN [NATIVE_PASTE] The focus did not reach another program's window within 2000ms (it is on the root "
       "window); pasting anyway"},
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

TEST(HideAndPasteWorker, PastesOnceTheFocusIsBackWithTheKeystrokeOfTheWindowThatHasIt) {
  LogCapture log;
  WorkerFixture f;
  f.backend->clipboard->set_text("entry");
  hide_and_paste_worker(f.app);
  EXPECT_THAT(f.time.sleeps, ElementsAre(milliseconds(10), milliseconds(10)));
  EXPECT_THAT(f.backend->key_sender->keys(), ElementsAre(PasteKeys::ControlV));
  EXPECT_EQ(f.backend->clipboard->primary_writes(), 0);  // a GTK editor keeps its selection
  EXPECT_THAT(log.messages(), ElementsAre("INFO [HIDE_AND_PASTE] Window confirmed hidden after 10ms",
                                          "INFO [NATIVE_PASTE] The focus is on a window of class \"Fake-target\" after 10ms",
                                          "INFO [HIDE_AND_PASTE] Hide verified, focus restored - triggering paste",
                                          "INFO [NATIVE_PASTE] Sending Control+V to the window of class \"Fake-target\"",
                                          "INFO [NATIVE_PASTE] Linux paste triggered successfully via FakeKeys",
                                          "INFO [HIDE_AND_PASTE] Paste triggered successfully - sequence complete"));
}

TEST(HideAndPasteWorker, ATerminalThatGetsTheFocusLateGetsShiftInsertAndPrimary) {
  LogCapture log;
  WorkerFixture f;
  f.backend->clipboard->set_text("entry");
  // No window has the focus for the first 300 ms after the hide, then the terminal.
  std::vector<Result<FocusedWindow>> answers;
  for (int i = 0; i < 6; ++i) answers.push_back(kNoFocus);
  answers.push_back(other_window("xterm", "XTerm"));
  f.backend->key_sender->set_focus(answers);
  hide_and_paste_worker(f.app);
  EXPECT_THAT(f.backend->key_sender->keys(), ElementsAre(PasteKeys::ShiftInsert));
  EXPECT_EQ(f.backend->clipboard->primary(), "entry");
  EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] The focus is on a window of class \"XTerm\" after 302ms"));
  EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] Sending Shift+Insert to the window of class \"XTerm\", "
                                        "which pastes PRIMARY: the entry goes there too"));
}

TEST(HideAndPasteWorker, PastesAlsoAfterTheTimeOutsAndWithoutAMainWindow) {
  {
    SCOPED_TRACE("never hidden");
    LogCapture log;
    WorkerFixture f;
    f.window->set_visible(true);
    hide_and_paste_worker(f.app);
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
    hide_and_paste_worker(f.app);
    EXPECT_THAT(f.time.sleeps, ElementsAre(milliseconds(10)));
    EXPECT_EQ(log.messages().front(), "ERROR [HIDE_AND_PASTE] Could not get main window for verification");
    EXPECT_EQ(f.backend->key_sender->sent(), 1);
  }
  {
    SCOPED_TRACE("the focus never back: Control+V after the wait, PRIMARY untouched");
    LogCapture log;
    WorkerFixture f;
    f.backend->key_sender->set_focus({kRoot});
    hide_and_paste_worker(f.app);
    EXPECT_THAT(f.backend->key_sender->keys(), ElementsAre(PasteKeys::ControlV));
    EXPECT_TRUE(log.has(log::Level::Info, "[NATIVE_PASTE] Sending Control+V to the window of class \"\""));
  }
  {
    SCOPED_TRACE("a terminal while another program owns CLIPBOARD: the keystroke goes, PRIMARY is not written");
    LogCapture log;
    WorkerFixture f;
    f.backend->key_sender->set_focus({other_window("urxvt", "URxvt")});
    hide_and_paste_worker(f.app);
    EXPECT_THAT(f.backend->key_sender->keys(), ElementsAre(PasteKeys::ShiftInsert));
    EXPECT_TRUE(log.has(log::Level::Warn,
                        "[NATIVE_PASTE] PRIMARY was not written: The clipboard no longer holds this program's content"));
  }
}

TEST(PasteWorkers, KeySenderFailuresAreLoggedWithTheirText) {
  {
    LogCapture log;
    WorkerFixture f;
    f.backend->key_sender->fail("XTest failed: the X server refused to press v");
    hide_and_paste_worker(f.app);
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
    EXPECT_THAT(log.messages(), ElementsAre("INFO [NATIVE_PASTE] Sending Control+V to the window of class \"Fake-target\"",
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
