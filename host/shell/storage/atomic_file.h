#pragma once
// Whole-file writes that never leave a half-written file behind, and reads and writes below a trusted
// folder that follow no link on the way (so a link planted there cannot lead outside).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "ground/result.h"

namespace qb {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The temporary file of an atomic write is named "." + name + "." + six characters: the longest name
// the file system can still hold that way.
inline constexpr std::size_t kMaxAtomicFileName = 255 - 8;

// Replaces the file with the text: a temporary file beside it, flushed to disk, then renamed over it.
// Creates the folder first. A failure leaves the old file as it was and no temporary file; temporary
// files an earlier write left behind (a killed process) are removed.
Status write_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode = 0600);

// The same writes and reads for the file `relative` below `root`: no link on the way is followed, and a
// link in the file's own place is neither read nor written through.
Status write_file_atomically_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                     std::string_view text, mode_t mode = 0600);
// nullopt when there is no file; an error names the reason: one of the two texts below when the place
// holds something other than a regular file, the system's text when reading failed.
Result<std::optional<std::string>> read_file_beneath(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative);
inline constexpr std::string_view kSymbolicLinkText = "it is a symbolic link";
inline constexpr std::string_view kNotARegularFileText = "it is not a regular file";

// Renames whatever is in the place of `relative` below `root` (a file, a folder, a link) to the first
// free name of "<name><suffix>", "<name><suffix>-2", ... beside it, never replacing anything there;
// answers the new path relative to `root`.
Result<std::filesystem::path> rename_aside_beneath(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative, std::string_view suffix);

}  // namespace qb
