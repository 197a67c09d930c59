#include <algorithm>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "testing/fake_backend.h"
#include "handlers.h"
#include "page_ends.h"
#include "app_builder.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::FakeBackend;
using testing::FakeWindow;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kToggleLine = "[WINDOW] handle_window_visibility called.";

// An application on the in-memory backend with its main window, a page that listens for `events`, and
// one test clock for the hot key's record and the toggle's.
struct HandlerFixture : testing::AppFixture {
  milliseconds clock{0};

  explicit HandlerFixture(bool with_window = true, std::vector<std::string> events = {})
      : AppFixture(AppBuilder(), with_window) {
    app->manage(std::make_shared<LastShortcutTrigger>([this] { return clock; }));
    app->manage(std::make_shared<LastWindowActivation>([this] { return clock; }));
    for (const auto& event : events) app->events().listen("main", event);
  }

  // The events the page received, as "name payload".
  std::vector<std::string> page_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : received_events()) out.push_back(event + " " + payload.dump());
    return out;
  }
};

TEST(GlobalShortcut, DebouncesTriggersOnTheMonotonicClock) {
  struct Trigger {
    long long at_ms;
    bool accepted;
  };
  struct Case {
    const char* name;
    std::vector<Trigger> triggers;
  } cases[] = {
      // An ignored trigger does not move the stored time: 250 is measured from 0.
      {"0, 150 and 250 ms", {{0, true}, {150, false}, {250, true}}},
      {"exactly 200 ms apart", {{0, true}, {200, true}}},
      {"199 ms apart", {{5000, true}, {5199, false}}},
      {"a burst keeps being ignored", {{1000, true}, {1100, false}, {1199, false}, {1200, true}, {1300, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HandlerFixture f;
    int toggles = 0;
    for (const auto& t : c.triggers) {
      SCOPED_TRACE(t.at_ms);
      f.clock = milliseconds(t.at_ms);
      handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed);
      toggles += t.accepted;
      EXPECT_EQ(log.count(kToggleLine), toggles);
    }
    // Every trigger is logged; each ignored one with its distance from the last accepted one.
    EXPECT_EQ(log.count("[SHORTCUT] ⚡ Global shortcut triggered: alt+v"), static_cast<int>(c.triggers.size()));
    long long last_accepted = 0;
    for (const auto& t : c.triggers) {
      if (t.accepted) last_accepted = t.at_ms;
      else EXPECT_TRUE(log.has(log::Level::Info, fmt::format("[SHORTCUT] Ignoring rapid trigger ({}ms since last)",
                                                             t.at_ms - last_accepted)));
    }
  }
}

TEST(GlobalShortcut, TheFirstTriggerIsAcceptedWhateverTheClockReads) {
  // The monotonic clock may read little more than zero after boot: "never triggered" is no time.
  LogCapture log;
  HandlerFixture f;
  f.clock = milliseconds(3);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed);
  EXPECT_EQ(log.count(kToggleLine), 1);
  EXPECT_THAT(f.window->calls(), ::testing::Contains("hide"));
}

TEST(GlobalShortcut, ThePressesOwnTimesDecideWhenTheMainLoopWasLate) {
  LogCapture log;
  HandlerFixture f;
  // Pressed 60 ms apart, handled a second apart: the second press is still a rapid one.
  f.clock = milliseconds(20000);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed, milliseconds(7000));
  f.clock = milliseconds(21000);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed, milliseconds(7060));
  EXPECT_EQ(log.count(kToggleLine), 1);
  EXPECT_TRUE(log.has(log::Level::Info, "[SHORTCUT] Ignoring rapid trigger (60ms since last)"));
  // The event clock wrapped (the X server's 32-bit milliseconds): a press is not ignored for it.
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed, milliseconds(15));
  EXPECT_EQ(log.count(kToggleLine), 2);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed, milliseconds(100));
  EXPECT_EQ(log.count(kToggleLine), 2);
}

TEST(GlobalShortcut, AKeyReleaseIsNoTrigger) {
  LogCapture log;
  HandlerFixture f;
  f.clock = milliseconds(10000);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed);
  f.clock = milliseconds(10300);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Released);
  EXPECT_EQ(log.count(kToggleLine), 1);
  EXPECT_EQ(log.count("[SHORTCUT] ⚡ Global shortcut triggered: alt+v"), 1);
  // The release did not move the stored time either: 450 ms after the press is accepted.
  f.clock = milliseconds(10450);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed);
  EXPECT_EQ(log.count(kToggleLine), 2);
}

TEST(GlobalShortcut, WithoutTheMainWindowTheTriggerIsLogged) {
  LogCapture log;
  HandlerFixture f(/*with_window=*/false);
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed);
  EXPECT_TRUE(log.has(log::Level::Error, "[SHORTCUT] Failed to get main window"));
}

TEST(GlobalShortcut, TwoTriggersAtTheSameTimeCannotBothPass) {
  LastShortcutTrigger record([] { return milliseconds(50000); });
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 200; ++n) accepted += record.check_and_store().accepted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

TEST(TerminationSignal, EndsTheProgramAsQuitDoesWithCodeZero) {
  for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
    SCOPED_TRACE(signal);
    LogCapture log;
    HandlerFixture f(true, {});
    handle_termination_signal(*f.app, signal);
    f.backend->fake_loop().run_pending();
    EXPECT_TRUE(f.backend->fake_loop().quit_requested());
    EXPECT_EQ(f.backend->fake_loop().exit_code(), 0);
    EXPECT_EQ(log.count(std::string("[APP] ") + signal + " received - exiting application"), 1);
  }
}

TEST(TrayMenu, ActsByTheChosenItemsId) {
  struct Case {
    std::string id;
    int toggles;
    std::vector<std::string> page_events;
    bool quits;
    std::vector<std::string> more_lines;
  } cases[] = {
      {"show_hide", 1, {}, false, {}},
      {"clear", 0, {"tray-clear-history null"}, false, {"[TRAY] Clear history event emitted successfully"}},
      {"quit", 0, {}, true, {"[TRAY] Quit app triggered from tray menu"}},
      {"Quit", 0, {}, false, {}},
      {"unknown", 0, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture log;
    HandlerFixture f(true, {"tray-clear-history"});
    handle_tray_menu_event(*f.app, c.id);
    f.backend->fake_loop().run_pending();
    EXPECT_EQ(log.count("[TRAY] Tray menu event: " + c.id), 1);
    EXPECT_EQ(log.count(kToggleLine), c.toggles);
    EXPECT_EQ(f.page_events(), c.page_events);
    EXPECT_EQ(f.backend->fake_loop().quit_requested(), c.quits);
    if (c.quits) {
      EXPECT_EQ(f.backend->fake_loop().exit_code(), 0);
    }
    for (const auto& line : c.more_lines) EXPECT_EQ(log.count(line), 1) << line;
    if (c.toggles == 0) {
      EXPECT_THAT(f.window->calls(), IsEmpty());
    }
    // Nothing else is logged for an id without an action.
    if (c.toggles == 0 && c.more_lines.empty()) {
      EXPECT_EQ(log.lines().size(), 1u);
    }
  }
}

TEST(TrayMenu, ShowHideHasNoDebounceAndLeavesTheHotKeysRecord) {
  LogCapture log;
  HandlerFixture f;
  f.clock = milliseconds(20000);
  handle_tray_menu_event(*f.app, "show_hide");
  handle_tray_menu_event(*f.app, "show_hide");
  EXPECT_EQ(log.count(kToggleLine), 2);
  // The hot key was never triggered: its first trigger, at the same moment, is accepted.
  handle_global_shortcut(*f.app, "alt+v", ShortcutState::Pressed);
  EXPECT_EQ(log.count(kToggleLine), 3);
}

TEST(TrayMenu, WithoutTheMainWindowShowHideDoesNothing) {
  LogCapture log;
  HandlerFixture f(/*with_window=*/false);
  handle_tray_menu_event(*f.app, "show_hide");
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SecondInstance, BringsTheWindowToTheFrontAndForwardsItsLinks) {
  LogCapture log;
  HandlerFixture f(true, {"deep-link"});
  f.window->set_visible(false);
  f.window->set_minimized(true);
  f.backend->deep_links->on_open_url([app = f.app](const std::string& payload) { handle_open_url(*app, payload); });
  handle_second_instance(*f.app, {"/usr/bin/quillbox", "--flag", "quillbox://auth/callback#access_token=SECRET"},
                         "/home/someone");
  EXPECT_EQ(f.window->calls(),
            (std::vector<std::string>{"unminimize", "set_focus", "show", "set_always_on_top(true)"}));
  EXPECT_EQ(f.page_events(),
            std::vector<std::string>{"deep-link \"quillbox://auth/callback#access_token=SECRET\""});
  EXPECT_EQ(log.count("App already running. Bringing main window to front."), 1);
  for (const auto& line : log.messages()) EXPECT_THAT(line, Not(HasSubstr("SECRET")));
}

TEST(SecondInstance, FailedWindowStepsAreDroppedAndTheNextStillRuns) {
  LogCapture log;
  HandlerFixture f;
  for (const char* op : {"unminimize", "set_focus", "show", "set_always_on_top(true)"}) f.window->fail(op, "refused");
  handle_second_instance(*f.app, {"/usr/bin/quillbox"}, "/");
  EXPECT_EQ(f.window->calls(),
            (std::vector<std::string>{"unminimize", "set_focus", "show", "set_always_on_top(true)"}));
  EXPECT_THAT(log.messages(), ElementsAre("INFO App already running. Bringing main window to front."));
}

TEST(SecondInstance, WithoutTheMainWindowItsLinksStillArrive) {
  HandlerFixture f(/*with_window=*/false);
  std::vector<std::string> payloads;
  f.backend->deep_links->on_open_url([&](const std::string& payload) { payloads.push_back(payload); });
  handle_second_instance(*f.app, {"quillbox", "quillbox://a", "quillbox://b"}, "/");
  EXPECT_THAT(payloads, ElementsAre(R"(["quillbox://a","quillbox://b"])"));
}

TEST(WindowEvents, FocusChangesAreLoggedAndSentToThePage) {
  struct Case {
    WindowEvent::Kind kind;
    const char* line;
    const char* page_event;
  } cases[] = {
      {WindowEvent::Kind::Focused, "[WINDOW_EVENT] Window focused: true", "host://focus null"},
      {WindowEvent::Kind::Blurred, "[WINDOW_EVENT] Window focused: false", "host://blur null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    HandlerFixture f(true, {"host://focus", "host://blur", "host://resize"});
    handle_window_event(*f.app, WindowEvent{"main", c.kind});
    EXPECT_THAT(log.messages(), ElementsAre(std::string("INFO ") + c.line));
    EXPECT_THAT(f.page_events(), ElementsAre(c.page_event));
    EXPECT_THAT(f.window->calls(), IsEmpty());
  }
}

TEST(WindowEvents, AResizeIsSentToThePageWithTheNewSize) {
  LogCapture log;
  HandlerFixture f(true, {"host://resize"});
  handle_window_event(*f.app, WindowEvent{"main", WindowEvent::Kind::Resized, 640, 480});
  EXPECT_THAT(f.page_events(), ElementsAre(R"(host://resize {"height":480,"width":640})"));
  EXPECT_THAT(log.lines(), IsEmpty());
  // A move changes nothing.
  handle_window_event(*f.app, WindowEvent{"main", WindowEvent::Kind::Moved});
  EXPECT_EQ(f.page_events().size(), 1u);
  EXPECT_THAT(f.window->calls(), IsEmpty());
}

TEST(WindowEvents, AnEndedPageProcessIsLoggedAndToldOnceToTheNextPageThatAsks) {
  LogCapture log;
  HandlerFixture f(true, {"host://focus"});
  EXPECT_EQ(take_page_end(*f.app), std::nullopt);
  WindowEvent ended{"main", WindowEvent::Kind::PageEnded};
  ended.reason = "it crashed or was killed";
  handle_window_event(*f.app, ended);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, log::Level::Error);
  EXPECT_THAT(log.lines()[0].message,
              HasSubstr("[WINDOW] The page process of window main ended (it crashed or was killed); the page is loaded again"));
  // Two ends before a page asks: the last one is told, once.
  ended.reason = "it exceeded its memory limit";
  handle_window_event(*f.app, ended);
  EXPECT_EQ(take_page_end(*f.app), "it exceeded its memory limit");
  EXPECT_EQ(take_page_end(*f.app), std::nullopt);
  // Another window's page is no history; the page gets no event and the window no call.
  handle_window_event(*f.app, WindowEvent{"other", WindowEvent::Kind::PageEnded});
  EXPECT_EQ(take_page_end(*f.app), std::nullopt);
  EXPECT_THAT(f.page_events(), IsEmpty());
  EXPECT_THAT(f.window->calls(), IsEmpty());
}

// Until the next page has loaded, nothing is sent to the page that ended, and nothing waits for it:
// a quit in that gap would wait for answers from a page that is gone.
TEST(WindowEvents, AnEndedPageListensNoMore) {
  HandlerFixture f(true, {"quit-requested", "host://focus"});
  f.app->events().listen("other", "quit-requested");
  handle_window_event(*f.app, WindowEvent{"main", WindowEvent::Kind::PageEnded});
  EXPECT_FALSE(f.app->events().has_listener("host://focus"));
  EXPECT_TRUE(f.app->events().has_listener("quit-requested"));  // the other window's page lives
  ASSERT_TRUE(f.app->emit("host://focus", nullptr).ok());
  EXPECT_THAT(f.page_events(), IsEmpty());
  handle_window_event(*f.app, WindowEvent{"other", WindowEvent::Kind::PageEnded});
  EXPECT_FALSE(f.app->events().has_listener("quit-requested"));
}

TEST(WindowEvents, ACloseRequestSavesTheStateAndHidesInsteadOfClosing) {
  struct Case {
    const char* name;
    std::string fail_save;
    std::vector<std::string> failing_ops;
    std::vector<std::string> lines;
  } cases[] = {
      {"all steps succeed", "", {}, {"INFO [WINDOW_EVENT] Close requested - hiding window instead of closing"}},
      {"the save fails", "disk full", {},
       {"INFO [WINDOW_EVENT] Close requested - hiding window instead of closing",
        "ERROR [WINDOW_STATE] Failed to save window state on close requested: disk full"}},
      // Failures of the window steps are dropped, and the hide is still asked for.
      {"the window steps fail", "", {"set_always_on_top(false)", "hide"},
       {"INFO [WINDOW_EVENT] Close requested - hiding window instead of closing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HandlerFixture f(true, {"host://blur", "host://resize"});
    f.backend->window_state->fail_save = c.fail_save;
    for (const auto& op : c.failing_ops) f.window->fail(op, "refused");
    bool prevented = false;
    WindowEvent close{"main", WindowEvent::Kind::CloseRequested};
    close.prevent_close = [&] { prevented = true; };
    handle_window_event(*f.app, close);
    EXPECT_TRUE(prevented);
    EXPECT_EQ(f.backend->window_state->saves, std::vector<std::uint32_t>{63});
    EXPECT_EQ(f.window->calls(), (std::vector<std::string>{"set_always_on_top(false)", "hide"}));
    EXPECT_EQ(log.messages(), c.lines);
    EXPECT_THAT(f.page_events(), IsEmpty());
    EXPECT_FALSE(f.backend->fake_loop().quit_requested());
  }
}

TEST(WindowEvents, ACloseRequestWithoutTheMainWindowIsStillRefused) {
  HandlerFixture f(/*with_window=*/false);
  bool prevented = false;
  WindowEvent close{"main", WindowEvent::Kind::CloseRequested};
  close.prevent_close = [&] { prevented = true; };
  handle_window_event(*f.app, close);
  EXPECT_TRUE(prevented);
  EXPECT_THAT(f.backend->window_state->saves, IsEmpty());
}

}  // namespace
}  // namespace qb
