#include <gtest/gtest.h>

#include "commands/autostart.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::ServiceFixture;
using testing::shown;
using testing::TempFolder;
using testing::write_text;

TEST(AutostartService, EnableWritesTheXdgEntryAndDisableRemovesIt) {
  TempFolder config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  ServiceFixture f;
  std::filesystem::path entry = config.path() / "autostart" / "com.quillbox.clipboardapp.desktop";
  auto executable = current_executable();
  ASSERT_TRUE(executable.ok());

  EXPECT_EQ(f.call("plugin:autostart|is_enabled").value, false);
  EXPECT_EQ(shown(f.call("plugin:autostart|enable")), "null");
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Quillbox\n"
            "Comment=Starts Quillbox at login\n"
            "Exec=" + executable.value().string() + "\n"
            "Icon=com.quillbox.clipboardapp\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(f.call("plugin:autostart|is_enabled").value, true);
  EXPECT_EQ(shown(f.call("plugin:autostart|enable")), "null");  // enabling twice keeps one entry
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  EXPECT_EQ(shown(f.call("plugin:autostart|disable")), "null");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(f.call("plugin:autostart|is_enabled").value, false);
  EXPECT_EQ(shown(f.call("plugin:autostart|disable")), "null");  // nothing to remove is no failure
}

TEST(AutostartService, AnEntryTheDesktopSwitchedOffIsNotEnabled) {
  TempFolder config;
  Autostart autostart(config.path(), "q", "Quillbox", "/usr/bin/quillbox");
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/quillbox\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/quillbox\nHidden=true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Other Group]\nHidden=true\n[Desktop Entry]\nExec=x\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(autostart.entry_file(), c.text);
    auto enabled = autostart.is_enabled();
    ASSERT_TRUE(enabled.ok());
    EXPECT_EQ(enabled.value(), c.enabled);
  }
}

TEST(AutostartService, ExecQuotesThePathAsDesktopEntriesAsk) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/quillbox", "Exec=/usr/bin/quillbox\n"},
      {"/opt/My Apps/quillbox", "Exec=\"/opt/My Apps/quillbox\"\n"},
      {"/opt/100%/quillbox", "Exec=\"/opt/100%%/quillbox\"\n"},
      {"/opt/a\"b$c/q", "Exec=\"/opt/a\\\\\"b\\\\$c/q\"\n"},
      {"/opt/back\\slash/q", "Exec=\"/opt/back\\\\\\\\slash/q\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = autostart_entry_text("Quillbox", "com.quillbox.clipboardapp", c.path);
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
  }
}

TEST(AutostartService, AFailedWriteIsReported) {
  TempFolder config;
  write_text(config.path() / "autostart", "a file where the folder should be");
  Autostart autostart(config.path() / "autostart", "q", "Quillbox", "/usr/bin/quillbox");
  Status enabled = autostart.enable();
  EXPECT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error().rfind("Failed to enable start at login: ", 0), 0u) << enabled.error();
}

}  // namespace
}  // namespace qb
