#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app_builder.h"
#include "testing/fake_backend.h"
#include "commands/scope.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

TEST(OpenerScope, OpensOnlyTheProgramsUrlSchemes) {
  AppContext context = testing::test_context();
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {Case{"https://quillbox.app/help", true}, Case{"http://localhost:8080/x?y=1", true},
                        Case{"mailto:someone@example.com", true}, Case{"tel:+15550100", true},
                        Case{"ftp://example.com/file", false}, Case{"file:///etc/passwd", false},
                        Case{"javascript:alert(1)", false}, Case{"HTTPS://example.com", false},
                        Case{"https:/example.com", false}, Case{"", false}}) {
    Status s = check_open_url(context, c.url);
    EXPECT_EQ(s.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(s.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  EXPECT_EQ(check_open_url(context, "ftp://x", "firefox").error(), "Not allowed to open url ftp://x with firefox");
}

TEST(OpenerScope, DenyEntriesWinAndNoTablesRefuse) {
  Scope scope{{ScopeEntry{{{"url", "https://*"}}}}, {ScopeEntry{{{"url", "https://bad.example/*"}}}}};
  EXPECT_TRUE(check_url_scope(scope, "https://good.example/").ok());
  EXPECT_EQ(check_url_scope(scope, "https://bad.example/x").error(), "Not allowed to open url https://bad.example/x");
  AppContext bare;
  EXPECT_FALSE(check_open_url(bare, "https://example.com").ok());
}

class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quillbox-scope-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "chosen");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "secret.txt") << "secret";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  FileScope scope;
};

TEST_F(FileScopeTest, AdmitsExactlyTheChosenPath) {
  fs::path chosen = root / "chosen" / "clip.png";  // does not exist yet
  fs::path other = root / "chosen" / "other.png";
  EXPECT_EQ(scope.check(chosen).error(), "forbidden path: " + chosen.string());
  ASSERT_TRUE(scope.admit(chosen).ok());
  EXPECT_TRUE(scope.check(chosen).ok());
  EXPECT_EQ(scope.check(other).error(), "forbidden path: " + other.string());
  EXPECT_EQ(scope.check(root / "chosen").error(), "forbidden path: " + (root / "chosen").string());
  std::ofstream(chosen) << "png";  // still admitted once written
  EXPECT_TRUE(scope.check(chosen).ok());
}

TEST_F(FileScopeTest, DotDotComparesByTheRealFolder) {
  ASSERT_TRUE(scope.admit(root / "chosen" / "clip.png").ok());
  EXPECT_TRUE(scope.check(root / "elsewhere" / ".." / "chosen" / "clip.png").ok());
  fs::path escape = root / "chosen" / ".." / "secret.txt";
  EXPECT_EQ(scope.check(escape).error(), "forbidden path: " + escape.string());
  EXPECT_FALSE(scope.check(root / "chosen" / "clip.png" / "..").ok());
}

TEST_F(FileScopeTest, SymbolicLinksCannotLeadOutOfTheAdmittedPath) {
  fs::path chosen = root / "chosen" / "clip.png";
  ASSERT_TRUE(scope.admit(chosen).ok());
  // A link put where the chosen file should be points the write at another file.
  fs::create_symlink(root / "secret.txt", chosen);
  EXPECT_EQ(scope.check(chosen).error(), "forbidden path: " + chosen.string());
  // A linked folder reaches the chosen file only as the same file, and nothing beside it.
  fs::create_directory_symlink(root, root / "elsewhere" / "up");
  EXPECT_FALSE(scope.check(root / "elsewhere" / "up" / "secret.txt").ok());
  fs::remove(chosen);
  EXPECT_TRUE(scope.check(root / "elsewhere" / "up" / "chosen" / "clip.png").ok());
}

TEST_F(FileScopeTest, AdmittingThroughALinkedFolderAdmitsTheRealPath) {
  fs::create_directory_symlink(root / "chosen", root / "link");
  ASSERT_TRUE(scope.admit(root / "link" / "clip.png").ok());
  EXPECT_TRUE(scope.check(root / "chosen" / "clip.png").ok());
  EXPECT_FALSE(scope.check(root / "link" / ".." / "clip.png").ok());  // ".." of the real folder
}

TEST_F(FileScopeTest, AFolderThatDoesNotResolveIsNeverAdmitted) {
  fs::path missing = root / "missing" / "clip.png";
  EXPECT_EQ(scope.admit(missing).error(), "forbidden path: " + missing.string());
  EXPECT_FALSE(scope.check(missing).ok());
  EXPECT_FALSE(scope.admit("").ok());
}

TEST(FileScopeOfApp, IsOneScopeForTheWholeApplication) {
  auto root = fs::temp_directory_path() / "quillbox-scope-app";
  AppPaths paths{root / "data", root / "config", root / "logs", root / "run"};
  auto app = AppBuilder().build(testing::test_context(), std::make_shared<testing::FakeBackend>(), paths);
  auto first = file_scope(*app);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, file_scope(*app));
}

}  // namespace
}  // namespace qb
