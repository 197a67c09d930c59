#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "ground/private_files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

struct TempTree {
  fs::path root = fs::temp_directory_path() / ("quillbox-private-" + std::to_string(::getpid()));
  mode_t umask_before = ::umask(022);
  TempTree() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempTree() {
    ::umask(umask_before);
    fs::remove_all(root);
  }
  fs::path file(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
    return path;
  }
  fs::path folder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
};

TEST(PrivateFiles, AnEarlierTreeOpenToOthersIsClosedWithoutFollowingLinks) {
  TempTree t;
  // As an earlier version left the data folder under umask 022: the web view's storage included.
  fs::path data = t.folder(t.root / "data", 0755);
  fs::path storage = t.folder(data / "webview" / "localstorage", 0755);
  fs::path wide = t.folder(data / "webview" / "shared", 0777);
  fs::path tokens = t.file(storage / "app_0.localstorage", 0644);
  fs::path wal = t.file(storage / "app_0.localstorage-wal", 0664);
  fs::path closed = t.file(data / "app-store.json", 0600);
  fs::path fifo = data / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Links lead outside: neither the link nor what it names is touched.
  fs::path outside = t.file(t.root / "elsewhere" / "notes.txt", 0644);
  fs::path outside_folder = t.folder(t.root / "elsewhere-folder", 0755);
  fs::create_symlink(outside, data / "notes-link");
  fs::create_directory_symlink(outside_folder, data / "folder-link");

  Narrowing n = narrow_to_owner(data);

  EXPECT_TRUE(n.problems.empty()) << ::testing::PrintToString(n.problems);
  EXPECT_EQ(n.changed, 7u);  // data, webview, localstorage, shared, the two storage files, the fifo
  for (const auto& folder : {data, data / "webview", storage, wide}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const auto& file : {tokens, wal, closed}) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(mode_of(fifo), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u);
  EXPECT_EQ(mode_of(outside_folder), 0755u);

  // A second start finds nothing more to close; a folder not made yet is no problem.
  EXPECT_EQ(narrow_to_owner(data).changed, 0u);
  Narrowing missing = narrow_to_owner(t.root / "not-yet");
  EXPECT_EQ(missing.changed, 0u);
  EXPECT_TRUE(missing.problems.empty());
}

TEST(PrivateFiles, FoldersAreMadeClosedWhateverTheUmask) {
  TempTree t;
  fs::path deep = t.root / "state" / "com.quillbox.clipboardapp" / "logs";
  Status made = make_private_folder(deep);
  EXPECT_TRUE(made.ok()) << made.error();
  for (fs::path p = deep; p != t.root; p = p.parent_path()) EXPECT_EQ(mode_of(p), 0700u) << p;
}

TEST(PrivateFiles, AFolderIsUsedOnlyWhenItIsTheUsersOwnAndClosed) {
  struct Case {
    const char* what;
    std::function<fs::path(TempTree&)> place;
    const char* problem;  // nullptr: used
    mode_t mode_after;    // of the folder the path leads to
    bool needs_root = false;
  };
  const Case cases[] = {
      {"a folder others could read is closed", [](TempTree& t) { return t.folder(t.root / "read", 0755); }, nullptr, 0700},
      {"a folder others could write to is refused", [](TempTree& t) { return t.folder(t.root / "written", 0777); },
       " is open to other users (it must have mode 0700)", 0777},
      {"a file in its place is refused", [](TempTree& t) { return t.file(t.root / "file", 0600); }, " is not a folder", 0600},
      {"a link to a closed folder of the user's is refused",
       [](TempTree& t) {
         t.folder(t.root / "elsewhere", 0700);
         fs::create_directory_symlink(t.root / "elsewhere", t.root / "linked");
         return t.root / "linked";
       },
       " is not a folder", 0700},
      {"another user's folder is refused",
       [](TempTree& t) {
         fs::path other = t.folder(t.root / "other", 0700);
         EXPECT_EQ(::chown(other.c_str(), ::geteuid() + 1, ::getegid()), 0);
         return other;
       },
       " belongs to another user", 0700, /*needs_root=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root gives a folder away
    TempTree t;
    fs::path folder = c.place(t);
    Status used = make_private_folder(folder);
    if (c.problem) {
      EXPECT_EQ(used.ok() ? std::string("(used)") : used.error(), folder.string() + c.problem);
    } else {
      EXPECT_TRUE(used.ok()) << used.error();
    }
    EXPECT_EQ(mode_of(fs::canonical(folder)), c.mode_after);
  }
}

}  // namespace
}  // namespace qb
