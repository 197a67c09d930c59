#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "clipboard_poller.h"
#include "testing/fake_backend.h"
#include "ground/log.h"
#include "plugins.h"
#include "setup.h"
#include "app_builder.h"

namespace qb {
namespace {

// Builds the application on the in-memory backend, runs setup once and answers the log it wrote.
struct SetupRun {
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<App> app;
  std::filesystem::path log_file =
      std::filesystem::temp_directory_path() / ("quillbox-setup-" + std::to_string(::getpid()) + ".log");
  Status status = ok_status();

  std::vector<std::string> run() {
    std::filesystem::remove(log_file);
    log::set_stdout(false);
    log::open_file(log_file);
    AppBuilder builder;
    add_platform_plugins(builder);
    app = builder.build(testing::test_context(), backend, AppPaths::for_identifier("com.quillbox.clipboardapp"));
    if (backend->create_windows) app->add_window(backend->create_window(*app, app->context().windows[0]).value());
    status = setup_app(*app);
    log::close_file();
    log::set_stdout(true);
    std::ifstream in(log_file);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find("] ") + 2));
    std::filesystem::remove(log_file);
    return messages;
  }
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Setup, WiresTheFourteenServicesInOrder) {
  AppBuilder builder;
  add_platform_plugins(builder);
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string>{"single-instance", "os", "store", "clipboard-manager", "opener",
                                      "safe-area-insets", "notification", "dialog", "fs", "deep-link", "log",
                                      "autostart", "window-state", "global-shortcut"}));
}

TEST(Setup, ActivatesTheWindowBuildsTheTrayAndRegistersTheHotKey) {
  SetupRun run;
  auto lines = run.run();
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  auto window = run.backend->window("main");
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"is_visible", "set_focus", "set_always_on_top(true)"}));
  EXPECT_EQ(run.backend->window_state->restores, std::vector<std::uint32_t>{63});
  ASSERT_EQ(run.backend->tray->items.size(), 3u);
  EXPECT_EQ(run.backend->tray->items[0].id, "show_hide");
  EXPECT_EQ(run.backend->tray->items[1].text, "Clear History");
  EXPECT_EQ(run.backend->tray->items[2].text, "Quit");
  EXPECT_EQ(run.backend->tray->icon.width, 22);
  EXPECT_EQ(run.backend->tray->icon.rgba.size(), 22u * 22u * 4u);
  // The symbolic icon goes by the name the icon theme installs it under.
  EXPECT_EQ(run.backend->tray->symbolic_icon.name, "com.quillbox.clipboardapp-symbolic");
  EXPECT_NE(run.backend->tray->symbolic_icon.svg.find("<svg"), std::string::npos);
  EXPECT_EQ(run.backend->hot_keys->registered, std::vector<std::string>{"alt+v"});
  auto poller = run.app->state<ClipboardPoller>();
  ASSERT_TRUE(poller);
  EXPECT_EQ(poller->interval_ms->get(), 2000u);
  EXPECT_TRUE(contains(lines, "[STARTUP] Window visibility status: true"));
  EXPECT_TRUE(contains(lines, "[WINDOW_STATE] Window state restored during startup."));
  EXPECT_TRUE(contains(lines, "[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ==="));
}

TEST(Setup, FailuresOfTheWindowAndTheHotKeyAreLoggedAndSetupGoesOn) {
  struct Case {
    const char* name;
    std::function<void(SetupRun&)> arrange;
    std::vector<std::string> expected;
  } cases[] = {
      {"no main window", [](SetupRun& r) { r.backend->create_windows = false; },
       {"[STARTUP] CRITICAL: Main window not found!", "[TRAY] Tray icon created successfully",
        "[SHORTCUT] ✅ Successfully registered alt+v (show/hide toggle)"}},
      {"alt+v taken", [](SetupRun& r) { r.backend->hot_keys->taken.insert("alt+v"); },
       {"[SHORTCUT] ❌ Failed to register alt+v: HotKey already registered: alt+v",
        "[SHORTCUT] This could be due to permissions, conflicting shortcuts, or system restrictions",
        "[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ==="}},
      {"restore fails", [](SetupRun& r) { r.backend->window_state->fail_restore = "unreadable"; },
       {"[WINDOW_STATE] Failed to restore window state during startup: unreadable",
        "[WINDOW] Window focused during startup."}},
  };
  for (auto& c : cases) {
    SetupRun run;
    c.arrange(run);
    auto lines = run.run();
    EXPECT_TRUE(run.status.ok()) << c.name;
    std::size_t at = 0;
    for (const auto& line : c.expected) {
      auto found = std::find(lines.begin() + at, lines.end(), line);
      ASSERT_NE(found, lines.end()) << c.name << ": " << line;
      at = found - lines.begin();
    }
    EXPECT_TRUE(run.app->state<ClipboardPoller>()) << c.name;
  }
}

TEST(Setup, ATrayFailureFailsSetup) {
  struct Case {
    std::function<void(testing::FakeTray&)> arrange;
    const char* error;
  } cases[] = {
      {[](testing::FakeTray& t) { t.fail_item = "clear"; }, "cannot create menu item clear"},
      {[](testing::FakeTray& t) { t.fail_menu = true; }, "cannot build menu"},
      {[](testing::FakeTray& t) { t.fail_icon = true; }, "cannot create tray icon"},
  };
  for (auto& c : cases) {
    SetupRun run;
    c.arrange(*run.backend->tray);
    auto lines = run.run();
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error(), c.error);
    EXPECT_FALSE(contains(lines, "[SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ==="));
  }
}

}  // namespace
}  // namespace qb
