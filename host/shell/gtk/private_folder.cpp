#include "private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb::gtk {

std::string make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!folder.parent_path().empty()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return "cannot read " + folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
  if (st.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
  // Others may have put something into a folder they could write to; one they could only read is closed.
  if ((st.st_mode & 022) != 0) return folder.string() + " is open to other users (it must have mode 0700)";
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return "cannot close " + folder.string() + " to other users: " + std::strerror(errno);
  return {};
}

}  // namespace qb::gtk
