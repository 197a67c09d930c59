#include "log.h"

#include <cstdio>
#include <ctime>
#include <system_error>

namespace qb::log {
namespace {

struct Sink {
  std::mutex mutex;
  std::ofstream file;
  bool to_stdout = true;
};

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

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, level_name(level), target, message);
}

bool open_file(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > max_bytes) std::filesystem::remove(file, ec);
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.file.close();
  s.file.open(file, std::ios::out | std::ios::app | std::ios::binary);
  return s.file.is_open();
}

void close_file() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.file.close();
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
  if (s.file.is_open()) {
    s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
    s.file.flush();
  }
}

}  // namespace qb::log
