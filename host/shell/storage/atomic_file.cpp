#include "storage/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ground/private_files.h"
#include "storage/write_progress.h"

namespace qb {
namespace fs = std::filesystem;
namespace {

std::string errno_text() { return std::strerror(errno); }

// In pieces, each counted as it is written: a large file's write is seen to go on.
constexpr std::size_t kWritePiece = 1024 * 1024;

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), std::min(text.size(), kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
    write_progress::add(static_cast<std::uint64_t>(n));
  }
  return ok_status();
}

constexpr std::string_view kTemporaryChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTemporaryTail = 6;

std::string temporary_prefix(const std::string& name) { return "." + name + "."; }

bool is_temporary_of(const std::string& entry, const std::string& name) {
  const std::string prefix = temporary_prefix(name);
  if (entry.size() != prefix.size() + kTemporaryTail || entry.compare(0, prefix.size(), prefix) != 0) return false;
  return entry.find_first_not_of(kTemporaryChars, prefix.size()) == std::string::npos;
}

// Temporary files this process is writing right now, by folder and name: never stale.
std::mutex in_progress_mutex;
std::set<std::string> in_progress;

std::string progress_key(int folder, const std::string& temporary) {
  struct stat st {};
  ::fstat(folder, &st);
  return fmt::format("{}:{}/{}", st.st_dev, st.st_ino, temporary);
}

// Temporary files of the same name that a killed write left behind.
void remove_stale_temporaries(int folder, const std::string& name) {
  int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    std::string entry_name = entry->d_name;
    if (is_temporary_of(entry_name, name)) stale.push_back(entry_name);
  }
  ::closedir(dir);
  std::lock_guard lock(in_progress_mutex);
  for (const auto& entry : stale) {
    if (!in_progress.count(progress_key(folder, entry))) ::unlinkat(folder, entry.c_str(), 0);
  }
}

Status write_at(int folder, const std::string& name, std::string_view text, mode_t mode, const fs::path& shown) {
  auto failed = [&](std::string_view reason) {
    return make_error(fmt::format("Failed to write {}: {}", shown.string(), reason));
  };
  if (name.empty() || name == "." || name == "..") return failed("no file name");
  if (name.size() > kMaxAtomicFileName) return failed(std::strerror(ENAMETOOLONG));
  remove_stale_temporaries(folder, name);

  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_prefix(name);
    for (std::size_t i = 0; i < kTemporaryTail; ++i) temporary += kTemporaryChars[random() % kTemporaryChars.size()];
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return failed(errno_text());
  }
  if (fd < 0) return failed(errno_text());
  const std::string key = progress_key(folder, temporary);
  {
    std::lock_guard lock(in_progress_mutex);
    in_progress.insert(key);
  }
  auto done = [&] {
    std::lock_guard lock(in_progress_mutex);
    in_progress.erase(key);
  };
  auto discard = [&](std::string reason) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, temporary.c_str(), 0);
    done();
    return failed(reason);
  };
  if (::fchmod(fd, mode) != 0) return discard(errno_text());
  if (Status written = write_all(fd, text); !written.ok()) return discard(written.error());
  if (::fsync(fd) != 0) return discard(errno_text());
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return discard(errno_text());
  // A link in the file's place is replaced, never written through.
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return discard(errno_text());
  done();
  // The rename itself reaches the disk with the folder.
  ::fsync(folder);
  return ok_status();
}

Result<UniqueFd> open_root(const fs::path& root, bool create) {
  fs::path folder = root.empty() ? fs::path(".") : root;
  if (create) {
    QB_TRY(made, make_private_folder(folder));
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text());
  return UniqueFd(fd);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Status write_file_atomically(const fs::path& file, std::string_view text, mode_t mode) {
  auto folder = open_root(file.parent_path(), true);
  if (!folder.ok()) return make_error(fmt::format("Failed to write {}: {}", file.string(), folder.error()));
  return write_at(folder.value().get(), file.filename().string(), text, mode, file);
}

namespace {

// Opens the folder `relative` below `root` without following a link below `root` (root itself may be
// reached through links); missing folders are created (mode 0700) when `create` is set. `missing`, if
// given, tells that a folder on the way does not exist.
Result<UniqueFd> open_beneath(const fs::path& root, const fs::path& relative, bool create, bool* missing = nullptr) {
  bool ignored = false;
  if (!missing) missing = &ignored;
  *missing = false;
  auto opened = open_root(root, create);
  if (!opened.ok()) {
    *missing = !create && errno == ENOENT;
    return make_error(opened.error());
  }
  UniqueFd folder = std::move(opened).value();
  for (const auto& part : relative.lexically_normal()) {
    std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return make_error("a path inside the folder cannot climb out of it");
    int next = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text());
      next = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int error = errno;
      *missing = error == ENOENT;
      if (error == ELOOP || error == ENOTDIR) return make_error(fmt::format("{} is not a folder (a link or a file)", name));
      return make_error(std::strerror(error));
    }
    folder = UniqueFd(next);
  }
  return folder;
}

}  // namespace

Status write_file_atomically_beneath(const fs::path& root, const fs::path& relative, std::string_view text,
                                     mode_t mode) {
  const fs::path shown = root / relative;
  auto folder = open_beneath(root, relative.parent_path(), true);
  if (!folder.ok()) return make_error(fmt::format("Failed to write {}: {}", shown.string(), folder.error()));
  return write_at(folder.value().get(), relative.filename().string(), text, mode, shown);
}

Result<std::optional<std::string>> read_file_beneath(const fs::path& root, const fs::path& relative) {
  bool missing = false;
  auto folder = open_beneath(root, relative.parent_path(), false, &missing);
  if (!folder.ok()) {
    if (missing) return std::optional<std::string>();
    return make_error(folder.error());
  }
  // Non-blocking, so that a planted FIFO cannot hold the open; only a regular file is read.
  int fd = ::openat(folder.value().get(), relative.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return make_error(std::string(kSymbolicLinkText));
    return make_error(errno_text());
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error(errno_text());
  if (!S_ISREG(st.st_mode)) return make_error(std::string(kNotARegularFileText));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return make_error(errno_text());
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Result<fs::path> rename_aside_beneath(const fs::path& root, const fs::path& relative, std::string_view suffix) {
  const fs::path shown = root / relative;
  auto failed = [&](std::string_view reason) {
    return make_error(fmt::format("Failed to set {} aside: {}", shown.string(), reason));
  };
  auto folder = open_beneath(root, relative.parent_path(), false);
  if (!folder.ok()) return failed(folder.error());
  const std::string name = relative.filename().string();
  for (int number = 1; number <= 1000; ++number) {
    std::string aside = name + std::string(suffix) + (number == 1 ? "" : fmt::format("-{}", number));
    if (aside.size() > 255) return failed(std::strerror(ENAMETOOLONG));
    // RENAME_NOREPLACE: an earlier copy is never replaced, whoever made it.
    if (::renameat2(folder.value().get(), name.c_str(), folder.value().get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
      ::fsync(folder.value().get());
      return relative.parent_path() / aside;
    }
    if (errno != EEXIST) return failed(errno_text());
  }
  return failed("every name for its copy is taken");
}

}  // namespace qb
