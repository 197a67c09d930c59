#include <algorithm>

#include <gtest/gtest.h>

#include "atomic_file.h"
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

}  // namespace
}  // namespace qb
