#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "private_files.h"

namespace qb::log {
namespace {

struct Sink {
  std::mutex mutex;
  int file = -1;
  bool to_stdout = true;
};

void close_locked(Sink& s) {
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
  make_private_folders(file.parent_path());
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

}  // namespace qb::log
