#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "testing/fake_backend.h"
#include "toggle.h"
#include "app_builder.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::FakeBackend;
using testing::FakeWindow;
using testing::LogCapture;
using ::testing::ElementsAre;

// An application with the in-memory backend, its main window and a clock the test sets.
struct ToggleFixture : testing::AppFixture {
  std::shared_ptr<LastWindowActivation> last;
  milliseconds clock{0};

  ToggleFixture() {
    last = std::make_shared<LastWindowActivation>([this] { return clock; });
    app->manage(last);
  }
  void toggle() { handle_window_visibility(*app, *window); }
};

TEST(WindowToggle, DecidesFromVisibilityMinimizedAndTheLastActivation) {
  struct Case {
    const char* name;
    bool visible, minimized;
    std::optional<milliseconds> last;  // empty: never activated
    milliseconds now;
    bool activates;
  } cases[] = {
      {"first toggle of a shown window hides it", true, false, std::nullopt, milliseconds(5), false},
      {"activated 149 ms ago is recent", true, false, milliseconds(1000), milliseconds(1149), true},
      {"activated 150 ms ago is no longer recent", true, false, milliseconds(1000), milliseconds(1150), false},
      {"activated long ago", true, false, milliseconds(1000), milliseconds(90000), false},
      {"hidden window is shown", false, false, std::nullopt, milliseconds(5), true},
      {"hidden window, activated long ago", false, false, milliseconds(1000), milliseconds(90000), true},
      {"minimized and reported visible", true, true, std::nullopt, milliseconds(5), true},
      {"minimized and reported hidden", false, true, milliseconds(1000), milliseconds(90000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToggleFixture f;
    f.window->set_visible(c.visible);
    f.window->set_minimized(c.minimized);
    if (c.last) f.last->store(*c.last);
    f.clock = c.now;
    f.toggle();
    if (c.activates) {
      EXPECT_THAT(f.window->calls(), ElementsAre("is_visible", "is_minimized", "show", "set_focus",
                                                  "set_always_on_top(true)"));
      EXPECT_EQ(f.last->load(), c.now);
      EXPECT_TRUE(f.backend->window_state->saves.empty());
    } else {
      EXPECT_THAT(f.window->calls(),
                  ElementsAre("is_visible", "is_minimized", "set_always_on_top(false)", "hide"));
      EXPECT_EQ(f.last->load(), c.last);  // the hide leaves the time as it was
      EXPECT_THAT(f.backend->window_state->saves, ElementsAre(state_flags::kAll));
    }
  }
}

// What had the keyboard is remembered before the window takes it, by each show that focuses it.
TEST(WindowToggle, EveryShowRemembersTheFocusBeforeShowing) {
  ToggleFixture f;
  f.window->set_visible(false);
  std::vector<std::vector<std::string>> at_remember;
  f.backend->key_sender->on_remember_focus = [&] { at_remember.push_back(f.window->calls()); };
  f.toggle();
  EXPECT_THAT(at_remember, ElementsAre(ElementsAre("is_visible", "is_minimized")));
  f.window->set_visible(false);
  f.clock += milliseconds(1000);
  f.toggle();  // hidden again: shown again
  EXPECT_EQ(at_remember.size(), 2u);
  f.clock += milliseconds(1000);
  f.toggle();  // the hide remembers nothing
  EXPECT_EQ(at_remember.size(), 2u);
}

TEST(WindowToggle, AHotKeyPressedTwiceWithinTheRuleNeverHides) {
  ToggleFixture f;
  f.window->set_visible(false);
  f.clock = milliseconds(10000);
  f.toggle();  // shows
  f.clock = milliseconds(10100);
  f.toggle();  // activated again, not hidden
  EXPECT_EQ(f.window->calls().back(), "set_always_on_top(true)");
  EXPECT_EQ(f.last->load(), milliseconds(10100));
  f.clock = milliseconds(10250);
  f.toggle();  // 150 ms after the second activation: hidden
  EXPECT_EQ(f.window->calls().back(), "hide");
}

TEST(WindowToggle, LogsTheActivationSequence) {
  LogCapture log;
  ToggleFixture f;
  f.window->set_visible(false);
  f.clock = milliseconds(4321);
  f.toggle();
  EXPECT_THAT(log.messages(),
              ElementsAre("INFO [WINDOW] handle_window_visibility called.",
                          "INFO [WINDOW] Window state: visible=false, minimized=false",
                          "INFO [WINDOW] Showing window (minimized=false, hidden=true, recently_activated=false)",
                          "INFO [WINDOW] Window shown.", "INFO [WINDOW] Window focus set.",
                          "INFO [WINDOW] Window always_on_top set to true.",
                          "INFO [WINDOW] Marked window as activated at timestamp: 4321 (from handle_window_visibility)",
                          "INFO [WINDOW] Window activation attempt completed."));
}

TEST(WindowToggle, SavesTheStateWhileStillVisibleBeforeHiding) {
  // A store that notes what the window looked like when it was asked to save.
  struct Snapshot final : WindowStateStore {
    std::shared_ptr<FakeWindow> window;
    std::vector<std::string> calls_at_save;
    bool visible_at_save = false;
    Status save(std::uint32_t) override {
      calls_at_save = window->calls();
      visible_at_save = window->is_visible().value();
      return ok_status();
    }
    Status restore(Window&, std::uint32_t) override { return ok_status(); }
  };
  LogCapture log;
  ToggleFixture f;
  auto store = std::make_shared<Snapshot>();
  store->window = f.window;
  f.app->services().window_state = store;
  f.toggle();
  EXPECT_TRUE(store->visible_at_save);
  EXPECT_THAT(store->calls_at_save, ElementsAre("is_visible", "is_minimized"));
  EXPECT_THAT(log.messages(),
              ElementsAre("INFO [WINDOW] handle_window_visibility called.",
                          "INFO [WINDOW] Window state: visible=true, minimized=false",
                          "INFO [WINDOW] Window is visible and not minimized. Attempting to hide.",
                          "INFO [WINDOW] Window always_on_top set to false.",
                          "INFO [APP] Application hidden successfully via window.hide()."));
}

TEST(WindowToggle, FailedStepsAreLoggedAndTheSequenceGoesOn) {
  {
    SCOPED_TRACE("a failed is-visible query counts as hidden: activated");
    LogCapture log;
    ToggleFixture f;
    f.window->fail("is_visible", "no display");
    f.toggle();
    EXPECT_EQ(f.window->calls().back(), "set_always_on_top(true)");
    EXPECT_EQ(log.count("[WINDOW] Window state: visible=false, minimized=false"), 1);
    for (const auto& line : log.lines()) EXPECT_NE(line.level, log::Level::Error) << line.message;
  }
  {
    SCOPED_TRACE("a failed is-minimized query counts as not minimized: a shown window is hidden");
    ToggleFixture f;
    f.window->fail("is_minimized", "no display");
    f.toggle();
    EXPECT_EQ(f.window->calls().back(), "hide");
  }
  {
    SCOPED_TRACE("a failed save still hides");
    LogCapture log;
    ToggleFixture f;
    f.backend->window_state->fail_save = "disk full";
    f.toggle();
    EXPECT_TRUE(log.has(log::Level::Error, "[WINDOW_STATE] Failed to save window state before hiding: disk full"));
    EXPECT_EQ(f.window->calls().back(), "hide");
    EXPECT_FALSE(f.window->is_visible().value());
  }
  {
    SCOPED_TRACE("failed hide steps are logged");
    LogCapture log;
    ToggleFixture f;
    f.window->fail("set_always_on_top(false)", "refused");
    f.window->fail("hide", "gone");
    f.toggle();
    EXPECT_TRUE(log.has(log::Level::Error, "[WINDOW] Failed to set always_on_top to false: refused"));
    EXPECT_TRUE(log.has(log::Level::Error, "[APP] Failed to hide application: gone"));
  }
  {
    SCOPED_TRACE("show and focus fail: the activation time is still stored");
    LogCapture log;
    ToggleFixture f;
    f.window->set_visible(false);
    f.window->fail("show", "no show");
    f.window->fail("set_focus", "no focus");
    f.window->fail("set_always_on_top(true)", "no top");
    f.clock = milliseconds(777);
    f.toggle();
    EXPECT_EQ(f.last->load(), milliseconds(777));
    EXPECT_TRUE(log.has(log::Level::Error, "[WINDOW] Failed to show window: no show"));
    EXPECT_TRUE(log.has(log::Level::Error, "[WINDOW] Failed to focus window: no focus"));
    EXPECT_TRUE(log.has(log::Level::Error, "[WINDOW] Failed to set always_on_top to true: no top"));
    EXPECT_EQ(log.count("[WINDOW] Window activation attempt completed."), 1);
  }
}

TEST(WindowToggle, TheRecordIsTheApplicationsOwnAndStartsNeverActivated) {
  auto backend = std::make_shared<FakeBackend>();
  auto app = AppBuilder().build(testing::test_context(), backend, AppPaths{});
  auto record = last_window_activation(*app);
  EXPECT_EQ(record, last_window_activation(*app));
  EXPECT_FALSE(record->load().has_value());
}

}  // namespace
}  // namespace qb
