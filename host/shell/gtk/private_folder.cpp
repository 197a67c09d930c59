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
  if ((st.st_mode & 077) != 0) return folder.string() + " is open to other users (it must have mode 0700)";
  return {};
}

}  // namespace qb::gtk
