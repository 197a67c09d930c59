#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

#include "commands/app_info.h"
#include "app/page_scripts.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::ServiceFixture;
using testing::shown;
using testing::TempFolder;
using testing::write_text;

TEST(AppAndOsInfo, AnswerFromTheContextAndTheMachine) {
  ServiceFixture f;
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  struct Case {
    const char* command;
    Json answer;
  } cases[] = {
      {"plugin:app|version", "0.0.8"},
      {"plugin:app|name", "Quillbox"},
      {"plugin:app|identifier", "com.quillbox.clipboardapp"},
      {"plugin:app|shell_version", kShellVersion},
      {"plugin:app|bundle_type", nullptr},
      {"plugin:os|platform", "linux"},
      {"plugin:os|hostname", std::string(name)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer answer = f.call(c.command);
    EXPECT_EQ(answer.kind, Answer::Kind::Json) << shown(answer);
    EXPECT_EQ(answer.value, c.answer);
  }
  EXPECT_EQ(f.call("plugin:os|arch").error, "Command plugin:os|arch not allowed by ACL");
}

// The kind a package's marker names, read as the bundle_type answer; the unit tests' own program has
// no marker (it runs from the build folder), so the command above answers null.
TEST(AppAndOsInfo, InstallerKindIsReadFromTheMarkerBesideAnInstalledProgram) {
  EXPECT_EQ(installer_kind_marker("/usr/bin/quillbox"), "/usr/lib/quillbox/installer-kind");
  EXPECT_EQ(installer_kind_marker("/opt/q/bin/quillbox"), "/opt/q/lib/quillbox/installer-kind");

  TempFolder folder;
  auto marker = folder.path() / "installer-kind";
  EXPECT_EQ(read_installer_kind(marker), std::nullopt) << "no marker";
  struct Case {
    std::string text;
    std::optional<std::string> kind;
  } cases[] = {
      {"DEB", "DEB"}, {"DEB\n", "DEB"}, {"RPM", "RPM"}, {"APP", "APP"}, {"MSI", "MSI"}, {"NSS", "NSS"},
      {"", std::nullopt}, {"deb", std::nullopt}, {"DE", std::nullopt}, {"DEBS", std::nullopt},
      {"DEB\n\n", std::nullopt}, {"DEB ", std::nullopt}, {"XYZ", std::nullopt}, {std::string("DEB\0", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(marker, c.text);
    EXPECT_EQ(read_installer_kind(marker), c.kind);
  }
  std::filesystem::remove(marker);
  std::filesystem::create_directory(marker);
  EXPECT_EQ(read_installer_kind(marker), std::nullopt) << "a folder in its place";
}

}  // namespace
}  // namespace qb
