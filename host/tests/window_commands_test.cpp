#include <gtest/gtest.h>

#include "service_fixture.h"

namespace qb {
namespace {

using testing::ServiceFixture;
using testing::shown;

TEST(WindowCommands, EachActsOnTheNamedOrCallingWindow) {
  struct Case {
    const char* command;
    Json args;
    const char* operation;  // what the window is asked
    const char* answer;
  } cases[] = {
      {"plugin:window|hide", {{"label", "main"}}, "hide", "null"},
      {"plugin:window|is_visible", {{"label", "main"}}, "is_visible", "false"},  // hidden just before
      {"plugin:window|is_focused", {{"label", "main"}}, "is_focused", "false"},
      {"plugin:window|minimize", {{"label", "main"}}, "minimize", "null"},
      {"plugin:window|toggle_maximize", {{"label", "main"}}, "toggle_maximize", "null"},
      {"plugin:window|close", {{"label", "main"}}, "close", "null"},
      // The drag region's calls carry no label: they act on the calling window.
      {"plugin:window|start_dragging", Json::object(), "start_dragging", "null"},
      {"plugin:window|internal_toggle_maximize", Json::object(), "toggle_maximize", "null"},
  };
  ServiceFixture f;
  auto window = f.main_window();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::size_t before = window->calls().size();
    EXPECT_EQ(shown(f.call(c.command, c.args)), c.answer);
    auto calls = window->calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.operation);
  }
  auto maximized = window->is_maximized();
  EXPECT_FALSE(maximized.value());  // toggled twice
}

TEST(WindowCommands, UnknownWindowsAndFailedOperationsAreErrors) {
  ServiceFixture f;
  auto window = f.main_window();
  window->fail("minimize", "the window manager refused");
  EXPECT_EQ(f.call("plugin:window|minimize", {{"label", "main"}}).error, "the window manager refused");
  EXPECT_EQ(f.call("plugin:window|hide", {{"label", "settings"}}).error, "window not found: settings");
  EXPECT_EQ(f.call("plugin:window|hide", {{"label", 1}}).error,
            "invalid args `label` for command `plugin:window|hide`: invalid value: integer `1`, expected a string");
  EXPECT_EQ(window->calls(), std::vector<std::string>{"minimize"});
  // Granted to the page but not served: the bridge says so, the window is untouched.
  EXPECT_EQ(f.call("plugin:window|set_title", {{"label", "main"}, {"value", "x"}}).error,
            "Command plugin:window|set_title not allowed by ACL");
}

TEST(WindowCommands, BadgeLabelSucceedsAndChangesNothing) {
  ServiceFixture f;
  EXPECT_EQ(shown(f.call("plugin:window|set_badge_label", {{"label", "main"}, {"value", " "}})), "null");
  EXPECT_EQ(shown(f.call("plugin:window|set_badge_label", {{"label", "main"}})), "null");
  EXPECT_EQ(f.call("plugin:window|set_badge_label", {{"label", "other"}}).error, "window not found: other");
  EXPECT_TRUE(f.main_window()->calls().empty());
}

}  // namespace
}  // namespace qb
