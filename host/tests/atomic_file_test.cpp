#include <algorithm>

#include <gtest/gtest.h>

#include "storage/atomic_file.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::read_text;
using testing::TempFolder;

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndNoTemporary) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "kept.json";
  ASSERT_TRUE(write_file_atomically(file, "old").ok());
  // A folder where the file should be cannot be replaced by a rename.
  std::filesystem::path blocked = folder.path() / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  Status failed = write_file_atomically(blocked, "new");
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("Failed to write " + blocked.string()), std::string::npos) << failed.error();
  EXPECT_EQ(read_text(file), "old");
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"blocked", "kept.json"}));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(WriteFileAtomically, RemovesTheTemporariesAKilledWriteLeftOfTheSameFileOnly) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "kept.json";
  for (const char* name : {".kept.json.AbC123", ".kept.json.zzzzzz", ".other.json.AbC123", ".kept.json.toolong1",
                           ".kept.json.ab-123", "kept.json.AbC123"}) {
    testing::write_text(folder.path() / name, "left");
  }
  ASSERT_TRUE(write_file_atomically(file, "new").ok());
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{".kept.json.ab-123", ".kept.json.toolong1",
                                                                ".other.json.AbC123", "kept.json", "kept.json.AbC123"}));
}

TEST(WriteFileAtomically, BeneathAFolderNoLinkIsFollowed) {
  namespace fs = std::filesystem;
  TempFolder folder;
  const fs::path root = folder.path() / "data";
  const fs::path outside = folder.path() / "outside";
  testing::write_text(outside / "target.json", "outside");
  fs::create_directories(root / "real");
  fs::create_symlink(outside, root / "linked");
  fs::create_symlink(outside / "target.json", root / "file.json");

  struct Case {
    const char* relative;
    bool written;
  } cases[] = {
      {"real/a.json", true},
      {"fresh/deeper/a.json", true},     // missing folders are made
      {"linked/target.json", false},     // a linked folder is not entered
      {"linked/new.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(write_file_atomically_beneath(root, c.relative, "text").ok(), c.written);
    auto read = read_file_beneath(root, c.relative);
    EXPECT_EQ(read.ok() && read.value() == std::optional<std::string>("text"), c.written);
  }
  EXPECT_EQ(read_file_beneath(root, "file.json").error(), "it is a symbolic link");
  EXPECT_EQ(read_file_beneath(root, "nothing/here.json").value(), std::nullopt);
  // A link in the file's own place is replaced by the file, never written through.
  ASSERT_TRUE(write_file_atomically_beneath(root, "file.json", "mine").ok());
  EXPECT_FALSE(fs::is_symlink(root / "file.json"));
  EXPECT_EQ(read_text(outside / "target.json"), "outside");
  EXPECT_EQ(files_in(outside), std::vector<std::string>{"target.json"});
}

}  // namespace
}  // namespace qb
