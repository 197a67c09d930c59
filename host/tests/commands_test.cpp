#include <condition_variable>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "clipboard_poller.h"
#include "commands.h"
#include "testing/fake_backend.h"
#include "paste.h"
#include "app_builder.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::FakeBackend;
using testing::FakeWindow;
using testing::LogCapture;
using ::testing::ElementsAre;

// An application whose bridge serves the host's table, with the in-memory backend and workers that
// do not sleep.
struct CommandFixture : testing::AppFixture {
  explicit CommandFixture(bool with_window = true) : AppFixture(AppBuilder().commands(host_commands()), with_window) {
    app->manage(std::make_shared<PasteTiming>(PasteTiming{monotonic_now, [](milliseconds) {}}));
  }

  Answer invoke(const std::string& command, Json args = Json::object()) {
    Invocation call;
    call.command = command;
    call.args = std::move(args);
    call.origin = kOwnOrigin;
    Answer answer = Answer::fail("no reply");
    app->bridge().dispatch(call, [&](Answer a) { answer = std::move(a); });
    return answer;
  }
};

bool answers_null(const Answer& a) { return a.kind == Answer::Kind::Json && a.value.is_null(); }

TEST(HostCommands, EveryCommandOfTheTableAnswersNull) {
  struct Case {
    const char* name;
    std::function<void(CommandFixture&, LogCapture&)> check;
  } cases[] = {
      {"native_paste",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_TRUE(f.backend->key_sender->wait_for(1));
         EXPECT_TRUE(log.wait_for("[NATIVE_PASTE] Linux paste triggered successfully via FakeKeys"));
         EXPECT_EQ(log.messages().front(), "INFO [NATIVE_PASTE] Command invoked");
         EXPECT_TRUE(f.window->is_visible().value());  // nothing is hidden
       }},
      {"handle_tray_toggle_window",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_EQ(log.messages().front(), "INFO [TRAY] Tray toggle window triggered");
         EXPECT_FALSE(f.window->is_visible().value());  // shown and never activated: hidden
       }},
      {"hide_app",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_FALSE(f.window->is_visible().value());
         EXPECT_FALSE(f.window->always_on_top());
         EXPECT_TRUE(log.wait_for("[APP_HIDE_BG] window-hidden event emitted successfully"));
         EXPECT_EQ(f.backend->key_sender->sent(), 0);
       }},
      {"hide_and_paste",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_TRUE(f.backend->key_sender->wait_for(1));
         EXPECT_TRUE(log.wait_for("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete"));
         EXPECT_TRUE(f.window->always_on_top());  // left as it was
       }},
      {"tray_clear_history",
       [](CommandFixture&, LogCapture& log) {
         EXPECT_THAT(log.messages(), ElementsAre("INFO [TRAY] Clear history triggered from tray menu",
                                                 "INFO [TRAY] Clear history event emitted successfully"));
       }},
      {"tray_quit_app",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_THAT(log.messages(), ElementsAre("INFO [TRAY] Quit app triggered from tray menu"));
         f.backend->fake_loop().run_pending();
         EXPECT_TRUE(f.backend->fake_loop().quit_requested());
         EXPECT_EQ(f.backend->fake_loop().exit_code(), 0);
       }},
      {"show_app",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_THAT(f.window->calls(), ElementsAre("set_always_on_top(true)", "show", "set_focus",
                                                    "set_always_on_top(true)"));
         EXPECT_THAT(log.messages(), ElementsAre("INFO [APP] show_app executed with activation sequence"));
         EXPECT_FALSE(last_window_activation(*f.app)->load().has_value());
       }},
      {"exit_app",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_THAT(log.messages(), ElementsAre("INFO [APP] exit_app command invoked - exiting application"));
         f.backend->fake_loop().run_pending();
         EXPECT_TRUE(f.backend->fake_loop().quit_requested());
         EXPECT_EQ(f.backend->fake_loop().exit_code(), 0);
       }},
      {"check_accessibility_permissions",
       [](CommandFixture& f, LogCapture& log) {
         EXPECT_TRUE(log.lines().empty());
         EXPECT_THAT(f.window->calls(), ElementsAre("set_always_on_top(true)"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    (void)f.window->set_always_on_top(true);  // as the start-up activation leaves it
    f.app->events().listen("main", "tray-clear-history");
    LogCapture log;
    EXPECT_TRUE(answers_null(f.invoke(c.name)));
    c.check(f, log);
  }
}

TEST(HostCommands, HideAndPasteAnswersBeforeItsWorkerRuns) {
  // The worker's first sleep waits at a gate that opens only after the answer (or after 5 s, so a
  // command that waited for its worker fails here instead of hanging).
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    }
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    bool is_open() {
      std::lock_guard lock(mutex);
      return open;
    }
  };
  auto gate = std::make_shared<Gate>();
  LogCapture log;
  CommandFixture f;
  auto timing = f.app->state<PasteTiming>();
  timing->sleep = [gate](milliseconds) { gate->wait(); };

  Answer answer = f.invoke("hide_and_paste");
  EXPECT_FALSE(gate->is_open());
  EXPECT_TRUE(answers_null(answer));
  EXPECT_FALSE(f.window->is_visible().value());
  EXPECT_EQ(f.backend->key_sender->sent(), 0);

  gate->release();
  EXPECT_TRUE(f.backend->key_sender->wait_for(1));
  EXPECT_TRUE(log.wait_for("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete"));
  EXPECT_THAT(log.messages(),
              ::testing::IsSupersetOf({"INFO [HIDE_AND_PASTE] Command invoked - starting atomic hide+paste sequence",
                                       "INFO [HIDE_AND_PASTE] Stack/Context trace: checking if this is called on startup",
                                       "INFO [HIDE_AND_PASTE] Application hidden - spawning verification thread"}));
}

TEST(HostCommands, TwoQuickHideAndPastesSendTwoKeystrokes) {
  LogCapture log;
  CommandFixture f;
  EXPECT_TRUE(answers_null(f.invoke("hide_and_paste")));
  EXPECT_TRUE(answers_null(f.invoke("hide_and_paste")));  // already hidden: still succeeds
  EXPECT_TRUE(f.backend->key_sender->wait_for(2));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log.count("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete") < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(2));
  EXPECT_EQ(log.count("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete"), 2);
}

TEST(HostCommands, NamesAreComparedByteForByte) {
  CommandFixture f;
  for (const char* name : {"Hide_And_Paste", "HIDE_AND_PASTE", "hide-and-paste", "hideAndPaste", "hide_and_paste ",
                           " exit_app", "exitapp", "exit_App", "set-polling-interval", "setPollingInterval",
                           "check_accessibility_permission", "plugin_hide_app", ""}) {
    SCOPED_TRACE(name);
    Answer answer = f.invoke(name, {{"intervalMs", 1500}});
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.error, std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(f.window->is_visible().value());
  EXPECT_FALSE(f.backend->fake_loop().quit_requested());
}

TEST(HostCommands, SetPollingIntervalReadsAWholeNonNegativeNumber) {
  const std::string prefix = "invalid args `intervalMs` for command `set_polling_interval`: ";
  struct Case {
    const char* name;
    std::optional<Json> value;  // empty: the key is missing
    const char* error;          // empty: accepted
    std::uint64_t stored;
  } cases[] = {
      {"whole number", Json(1500), "", 1500},
      {"zero is read (and clamped)", Json(0), "", 100},
      {"the largest u64 is read (and clamped)", Json(std::numeric_limits<std::uint64_t>::max()), "", 50000},
      {"fraction", Json(1500.5), "invalid type: floating point `1500.5`, expected u64", 0},
      {"whole number written as a float", Json::parse("1500.0"), "invalid type: floating point `1500.0`, expected u64",
       0},
      {"string", Json("1500"), "invalid type: string \"1500\", expected u64", 0},
      {"null", Json(nullptr), "invalid type: null, expected u64", 0},
      {"negative", Json(-1), "invalid value: integer `-1`, expected u64", 0},
      {"boolean", Json(true), "invalid type: boolean `true`, expected u64", 0},
      {"missing", std::nullopt, "command set_polling_interval missing required key intervalMs", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    auto poller = std::make_shared<ClipboardPoller>(2000);
    f.app->manage(poller);
    Json args = {{"ignoredKey", "x"}};
    if (c.value) args["intervalMs"] = *c.value;
    Answer answer = f.invoke("set_polling_interval", args);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(answers_null(answer)) << answer.error;
      EXPECT_EQ(poller->interval_ms->get(), c.stored);
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::Error);
      EXPECT_EQ(answer.error, prefix + c.error);
      EXPECT_EQ(poller->interval_ms->get(), 2000u);  // the body did not run
    }
  }
}

TEST(HostCommands, SetPollingIntervalWithoutTheWatcherStateIsTheBridgesStateError) {
  CommandFixture f;
  Answer answer = f.invoke("set_polling_interval", {{"intervalMs", "not even a number"}});
  EXPECT_EQ(answer.error, "state not managed for field `state` on command `set_polling_interval`");
}

TEST(HostCommands, WithoutAMainWindow) {
  struct Case {
    const char* name;
    const char* error;  // empty: answers null
    std::vector<std::string> lines;
  } cases[] = {
      {"show_app", "", {}},
      {"hide_app", "Failed to get main window", {"INFO [APP_HIDE] hide_app command invoked - initiating instant hide"}},
      {"hide_and_paste",
       "Failed to get main window",
       {"INFO [HIDE_AND_PASTE] Command invoked - starting atomic hide+paste sequence",
        "INFO [HIDE_AND_PASTE] Stack/Context trace: checking if this is called on startup"}},
      {"handle_tray_toggle_window",
       "Failed to get main window",
       {"INFO [TRAY] Tray toggle window triggered", "ERROR [TRAY] Failed to get main window for tray toggle"}},
      {"tray_clear_history",
       "Failed to get main window",
       {"INFO [TRAY] Clear history triggered from tray menu",
        "ERROR [TRAY] Failed to get main window for clear history"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CommandFixture f(false);
    Answer answer = f.invoke(c.name);
    if (std::string(c.error).empty()) EXPECT_TRUE(answers_null(answer));
    else EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(log.messages(), c.lines);
    EXPECT_EQ(f.backend->key_sender->sent(), 0);
  }
}

TEST(HostCommands, AFailedHideStartsNoWorker) {
  {
    LogCapture log;
    CommandFixture f;
    f.window->fail("hide", "BadWindow");
    EXPECT_EQ(f.invoke("hide_and_paste").error, "Failed to hide application: BadWindow");
    EXPECT_TRUE(log.has(log::Level::Error, "[HIDE_AND_PASTE] Failed to hide application: BadWindow"));
    EXPECT_EQ(log.count("[HIDE_AND_PASTE] Application hidden - spawning verification thread"), 0);
    EXPECT_EQ(f.backend->key_sender->sent(), 0);
  }
  {
    LogCapture log;
    CommandFixture f;
    f.window->fail("hide", "BadWindow");
    f.window->fail("set_always_on_top(false)", "ignored");
    EXPECT_EQ(f.invoke("hide_app").error, "Failed to hide application: BadWindow");
    EXPECT_THAT(log.messages(), ElementsAre("INFO [APP_HIDE] hide_app command invoked - initiating instant hide",
                                            "ERROR [APP_HIDE] Failed to hide application via command: BadWindow"));
  }
}

TEST(HostCommands, ShowAppLogsFailedStepsAndStillSucceeds) {
  LogCapture log;
  CommandFixture f;
  f.window->fail("show", "a");
  f.window->fail("set_focus", "b");
  f.window->fail("set_always_on_top(true)", "c");
  EXPECT_TRUE(answers_null(f.invoke("show_app")));
  EXPECT_THAT(log.messages(), ElementsAre("ERROR [APP] Failed to show window via show_app: a",
                                          "ERROR [APP] Failed to focus window via show_app: b",
                                          "ERROR [APP] Failed to set always_on_top via show_app: c",
                                          "INFO [APP] show_app executed with activation sequence"));
}

TEST(HostCommands, ShowAppLeavesTheToggleRuleAlone) {
  // Shown by show_app, toggled 50 ms later: hidden, since show_app stores no activation time.
  CommandFixture f;
  f.window->set_visible(false);
  EXPECT_TRUE(answers_null(f.invoke("show_app")));
  EXPECT_TRUE(answers_null(f.invoke("handle_tray_toggle_window")));
  EXPECT_FALSE(f.window->is_visible().value());
}

}  // namespace
}  // namespace qb
