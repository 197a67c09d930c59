#include "ground/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qb {
namespace {

mode_t umask_at_start = 022;

// Deeper than any folder the program or the web view makes; a deeper tree is left as it is.
constexpr int kMaxDepth = 32;

void narrow_entry(int folder, const std::string& shown, const char* name, const struct stat& st, Narrowing& out) {
  if ((st.st_mode & 077) == 0) return;
  // The entry was checked not to be a link, and a link swapped in since is not followed.
  if (::fchmodat(folder, name, st.st_mode & 0700, AT_SYMLINK_NOFOLLOW) == 0) ++out.changed;
  else out.problems.push_back(fmt::format("{}/{}: {}", shown, name, std::strerror(errno)));
}

void narrow_below(int folder, const std::string& shown, int depth, Narrowing& out) {
  int listed = ::dup(folder);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!dir) {
    if (listed >= 0) ::close(listed);
    out.problems.push_back(fmt::format("{}: {}", shown, std::strerror(errno)));
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid() || S_ISLNK(st.st_mode))
      continue;
    if (!S_ISDIR(st.st_mode)) {
      narrow_entry(folder, shown, name, st, out);
      continue;
    }
    int below = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      out.problems.push_back(fmt::format("{}/{}: {}", shown, name, std::strerror(errno)));
      continue;
    }
    if ((st.st_mode & 077) != 0) {
      if (::fchmod(below, st.st_mode & 0700) == 0) ++out.changed;
      else out.problems.push_back(fmt::format("{}/{}: {}", shown, name, std::strerror(errno)));
    }
    if (depth < kMaxDepth) narrow_below(below, shown + "/" + name, depth + 1, out);
    ::close(below);
  }
  ::closedir(dir);
}

Error folder_error(const std::filesystem::path& folder, const char* what) {
  return make_error(fmt::format("{} {}: {}", what, folder.string(), std::strerror(errno)));
}

// The missing folders down to this one, each made 0700.
Status make_missing_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return ok_status();
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    QB_TRY(above, make_missing_folders(folder.parent_path()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder_error(folder, "cannot create");
  return ok_status();
}

}  // namespace

Status make_private_folder(const std::filesystem::path& folder) {
  QB_TRY(made, make_missing_folders(folder));
  const std::string shown = folder.string();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder_error(folder, "cannot read");
  if (!S_ISDIR(st.st_mode)) return make_error(shown + " is not a folder");
  if (st.st_uid != ::geteuid()) return make_error(shown + " belongs to another user");
  // Others may have put something into a folder they could write to; one they could only read is closed.
  if ((st.st_mode & 022) != 0) return make_error(shown + " is open to other users (it must have mode 0700)");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return folder_error(folder, "cannot close to other users");
  return ok_status();
}

void keep_new_files_private() { umask_at_start = ::umask(077); }

mode_t starting_umask() { return umask_at_start; }

StartingUmask::StartingUmask() : kept_(::umask(umask_at_start)) {}

StartingUmask::~StartingUmask() { ::umask(kept_); }

Narrowing narrow_to_owner(const std::filesystem::path& folder) {
  Narrowing out;
  // The folder itself may be reached through a link of the user's; links below it are not followed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) out.problems.push_back(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
    if ((st.st_mode & 077) != 0) {
      if (::fchmod(fd, st.st_mode & 0700) == 0) ++out.changed;
      else out.problems.push_back(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    }
    narrow_below(fd, folder.string(), 0, out);
  }
  ::close(fd);
  return out;
}

}  // namespace qb
