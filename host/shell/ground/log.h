#pragma once
// The host's log: standard output plus one file in the log folder. The file is begun anew at start
// when it is already larger than the size limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qb::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kTarget = "quillbox_lib";
inline constexpr std::string_view kPollerTarget = "quillbox_lib::clipboard_poller";
inline constexpr std::uintmax_t kMaxFileBytes = 40000;

std::string_view level_name(Level level);

// The text with its control characters escaped (\n, \r, \t, \xHH, \u{HHHH} for C1 controls and the
// Unicode line and paragraph separators), so that one record is one line whatever a value holds.
std::string one_line(std::string_view text);

// "[2026-12-16][04:51:07][INFO][quillbox_lib] message", date and time in UTC; target and message
// pass through one_line.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

// Deletes the file when it is larger than max_bytes (checked once, here), then opens it for appending.
// Answers false when the folder or the file cannot be opened; logging then goes to standard output only.
bool open_file(const std::filesystem::path& file, std::uintmax_t max_bytes = kMaxFileBytes);
void close_file();
void set_stdout(bool enabled);

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// The line format_line makes, written into `out` (at most `size` bytes, no terminator) with nothing but
// arithmetic, so that a signal handler may call it; the message goes as it is. Answers the length.
std::size_t format_line_signal_safe(char* out, std::size_t size, std::int64_t unix_seconds, Level level,
                                    std::string_view message);
// Writes one line, as write() does, from a signal handler: no lock, no allocation. Lines written at the
// same moment by other threads may interleave with it.
void write_signal_safe(Level level, std::string_view message);

// A line that input from outside (another user, another program) can repeat at will: written at most
// once in `every`, with the count of the occurrences it stands for. Any thread.
class RepeatedLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RepeatedLine(Clock now = std::chrono::steady_clock::now,
                        std::chrono::milliseconds every = std::chrono::seconds(1))
      : now_(std::move(now)), every_(every) {}

  // One more occurrence: answers how many a line written now stands for (this one and those held back
  // since the last line), or 0 when no line is to be written.
  std::size_t occur();

 private:
  std::mutex mutex_;
  Clock now_;
  std::chrono::milliseconds every_;
  std::optional<std::chrono::steady_clock::time_point> written_at_;
  std::size_t held_ = 0;
};

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;  // format only what passes the filter
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Info, kTarget, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Warn, kTarget, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Error, kTarget, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Debug, kTarget, format, std::forward<Args>(args)...);
}

}  // namespace qb::log
