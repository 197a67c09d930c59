#include "ground/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <time.h>
#include <system_error>
#include <utility>

#include "ground/private_files.h"

namespace qb::log {
namespace {

struct Sink {
  std::mutex mutex;
  int file = -1;
  bool to_stdout = true;
  // The same, for a signal handler, which must not take the lock.
  std::atomic<int> signal_file{-1};
  std::atomic<bool> signal_stdout{true};
};

void close_locked(Sink& s) {
  s.signal_file = -1;
  if (s.file >= 0) ::close(s.file);
  s.file = -1;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

Sink& sink() {
  static Sink instance;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    // C1 controls (NEL among them) and the line and paragraph separators, as UTF-8.
    else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
             static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (c == 0xe2 && text.substr(i, 3) == "\xe2\x80\xa8") {
      out += "\\u{2028}";
      i += 2;
    } else if (c == 0xe2 && text.substr(i, 3) == "\xe2\x80\xa9") {
      out += "\\u{2029}";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, level_name(level), one_line(target),
                     one_line(message));
}

bool open_file(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  std::error_code ec;
  // A folder that is not private still takes the log, which is 0600 itself.
  (void)make_private_folder(file.parent_path());
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > max_bytes) std::filesystem::remove(file, ec);
  // The log names what the user copied and did: nobody else may read it, whatever the umask.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    fd = -1;
  }
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  close_locked(s);
  s.file = fd;
  s.signal_file = fd;
  return s.file >= 0;
}

void close_file() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  close_locked(s);
}

void set_stdout(bool enabled) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.to_stdout = enabled;
  s.signal_stdout = enabled;
}

bool enabled(Level) { return true; }  // everything from trace up is written

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  line.push_back('\n');
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (s.file >= 0) write_all(s.file, line);
}

namespace {

// Appends to a fixed buffer; what does not fit is cut.
struct FixedText {
  char* out;
  std::size_t size;
  std::size_t length = 0;
  void put(std::string_view text) {
    for (char c : text)
      if (length < size) out[length++] = c;
  }
  void number(std::int64_t value, int digits) {
    char reversed[20];
    int n = 0;
    for (; (value > 0 || n < digits) && n < 20; value /= 10) reversed[n++] = static_cast<char>('0' + value % 10);
    while (n > 0) put(std::string_view(&reversed[--n], 1));
  }
};

}  // namespace

std::size_t format_line_signal_safe(char* out, std::size_t size, std::int64_t unix_seconds, Level level,
                                    std::string_view message) {
  // Days to a civil date (proleptic Gregorian), as gmtime_r would give it.
  std::int64_t days = unix_seconds / 86400, second_of_day = unix_seconds % 86400;
  if (second_of_day < 0) second_of_day += 86400, days -= 1;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2);

  FixedText text{out, size};
  text.put("[");
  text.number(year, 4);
  text.put("-");
  text.number(month, 2);
  text.put("-");
  text.number(day, 2);
  text.put("][");
  text.number(second_of_day / 3600, 2);
  text.put(":");
  text.number(second_of_day / 60 % 60, 2);
  text.put(":");
  text.number(second_of_day % 60, 2);
  text.put("][");
  text.put(level_name(level));
  text.put("][");
  text.put(kTarget);
  text.put("] ");
  text.put(message);
  return text.length;
}

void write_signal_safe(Level level, std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char line[512];
  std::size_t length = format_line_signal_safe(line, sizeof line - 1, now.tv_sec, level, message);
  line[length++] = '\n';
  Sink& s = sink();
  if (s.signal_stdout) write_all(STDOUT_FILENO, std::string_view(line, length));
  int file = s.signal_file;
  if (file >= 0) write_all(file, std::string_view(line, length));
}

std::size_t RepeatedLine::occur() {
  std::lock_guard lock(mutex_);
  auto now = now_();
  ++held_;
  // A clock that went back counts as long ago.
  if (written_at_ && now >= *written_at_ && now - *written_at_ < every_) return 0;
  written_at_ = now;
  return std::exchange(held_, 0);
}

}  // namespace qb::log
