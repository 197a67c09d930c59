#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "log.h"

namespace qb {
namespace {

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Log, LineFormatIsUtcDateTimeLevelTargetMessage) {
  using namespace std::chrono;
  auto when = sys_days{year{2026} / 3 / 7} + hours{4} + minutes{5} + seconds{9} + milliseconds{870};
  EXPECT_EQ(log::format_line(when, log::Level::Info, log::kTarget, "Starting application"),
            "[2026-03-07][04:05:09][INFO][quillbox_lib] Starting application");
  EXPECT_EQ(log::format_line(when, log::Level::Warn, log::kPollerTarget, "x"),
            "[2026-03-07][04:05:09][WARN][quillbox_lib::clipboard_poller] x");
  for (auto [level, name] : {std::pair{log::Level::Error, "ERROR"}, {log::Level::Debug, "DEBUG"},
                             {log::Level::Trace, "TRACE"}})
    EXPECT_EQ(log::level_name(level), name);
}

TEST(Log, FileOverTheLimitIsBegunAnewAtStart) {
  auto dir = std::filesystem::temp_directory_path() / ("quillbox-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::size_t size;
    bool kept;
  } cases[] = {{40000, true}, {40001, false}};
  log::set_stdout(false);
  for (const auto& c : cases) {
    auto file = dir / "Quillbox.log";
    const std::string old_text(c.size, 'a');
    { std::ofstream(file, std::ios::binary) << old_text; }
    ASSERT_TRUE(log::open_file(file));
    log::info("after start");
    log::close_file();
    std::string text = read(file);
    std::string new_text = text.substr(text.size() >= c.size && c.kept ? c.size : 0);
    EXPECT_EQ(text.rfind(old_text, 0) == 0, c.kept) << c.size;
    EXPECT_EQ(text.size(), (c.kept ? c.size : 0) + new_text.size()) << c.size;
    EXPECT_TRUE(new_text.ends_with("[INFO][quillbox_lib] after start\n")) << new_text;
    EXPECT_EQ(std::count(new_text.begin(), new_text.end(), '\n'), 1) << c.size;
  }
  log::set_stdout(true);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qb
