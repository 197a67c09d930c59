#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace qb {
namespace fs = std::filesystem;
namespace {

std::string errno_text() { return std::strerror(errno); }

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace

Status write_file_atomically(const fs::path& file, std::string_view text, mode_t mode) {
  auto failed = [&](std::string_view reason) {
    return make_error(fmt::format("Failed to write {}: {}", file.string(), reason));
  };
  std::error_code ec;
  fs::path folder = file.parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) return failed(ec.message());

  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failed(errno_text());
  auto discard = [&](std::string reason) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failed(reason);
  };
  if (::fchmod(fd, mode) != 0) return discard(errno_text());
  if (Status written = write_all(fd, text); !written.ok()) return discard(written.error());
  if (::fsync(fd) != 0) return discard(errno_text());
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return failed(errno_text());
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    std::string reason = errno_text();
    ::unlink(temporary.c_str());
    return failed(reason);
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

}  // namespace qb
