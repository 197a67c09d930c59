#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ground/log.h"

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

// A signal handler's line must read as every other line, on any day: leap days, the turn of a year
// and of a century among them.
TEST(Log, SignalSafeLineIsTheSameLine) {
  using namespace std::chrono;
  const sys_seconds days[] = {
      sys_days{year{1970} / 1 / 1},
      sys_days{year{2000} / 2 / 29} + hours{23} + minutes{59} + seconds{59},
      sys_days{year{2026} / 12 / 31} + hours{12},
      sys_days{year{2027} / 1 / 1},
      sys_days{year{2100} / 3 / 1} + seconds{1},
      sys_days{year{2024} / 2 / 29} + hours{7} + minutes{8} + seconds{9},
  };
  for (auto when : days) {
    char line[128];
    std::size_t length =
        log::format_line_signal_safe(line, sizeof line, when.time_since_epoch().count(), log::Level::Error, "[APP] x");
    EXPECT_EQ(std::string(line, length), log::format_line(when, log::Level::Error, log::kTarget, "[APP] x"));
  }
  // What does not fit is cut, and nothing is written past the end.
  char small[12] = "...........";
  EXPECT_EQ(log::format_line_signal_safe(small, 10, 0, log::Level::Info, "m"), 10u);
  EXPECT_EQ(std::string(small, 11), "[1970-01-0.");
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

TEST(Log, ControlCharactersInAValueAreEscapedSoOneRecordIsOneLine) {
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {"quillbox://auth/callback\n[FAKE] injected line", "quillbox://auth/callback\\n[FAKE] injected line"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"nul\x01 del\x7f", "nul\\x01 del\\x7f"},
      {"next line\xc2\x85 line\xe2\x80\xa8 paragraph\xe2\x80\xa9", "next line\\u{0085} line\\u{2028} paragraph\\u{2029}"},
      {"kept: \xc2\xa0 \xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \\n", "kept: \xc2\xa0 \xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::one_line(c.text), c.logged) << c.text;

  // Both the message and the target (the page names its calling place) are one line in the file.
  auto dir = std::filesystem::temp_directory_path() / ("quillbox-log-lines-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "Quillbox.log";
  log::set_stdout(false);
  ASSERT_TRUE(log::open_file(file));
  log::write(log::Level::Warn, "webview:page.js\n[2026-01-01][00:00:00][INFO][quillbox_lib] forged",
             "[DEEP_LINK] Handling deep link: quillbox://auth/callback\n[FAKE] injected line");
  log::close_file();
  log::set_stdout(true);
  std::string text = read(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("callback\\n[FAKE] injected line\n"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

TEST(Log, FileIsClosedToOthersWhateverTheUmask) {
  auto dir = std::filesystem::temp_directory_path() / ("quillbox-log-mode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  mode_t before = ::umask(022);
  log::set_stdout(false);
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an earlier file of mode 0644" : "a new file");
    auto file = dir / "Quillbox.log";
    std::filesystem::remove(file);
    if (existing) {
      { std::ofstream(file) << "earlier\n"; }
      ::chmod(file.c_str(), 0644);
    }
    ASSERT_TRUE(log::open_file(file));
    log::info("line");
    log::close_file();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  log::set_stdout(true);
  ::umask(before);
  std::filesystem::remove_all(dir);
}

TEST(Log, ALineOutsideInputRepeatsIsWrittenAtMostOnceASecondWithTheCountItStandsFor) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::vector<int> at_ms;             // the occurrences
    std::vector<std::size_t> counts;    // what each answers: 0 writes no line
  } cases[] = {
      {"one", {0}, {1}},
      {"a second apart", {0, 1000, 2000}, {1, 1, 1}},
      {"a flood: the first at once, then one a second with those held back",
       {0, 1, 2, 500, 999, 1000, 1001, 1500, 2100}, {1, 0, 0, 0, 0, 5, 0, 0, 3}},
      {"after a quiet time, at once", {0, 10, 5000}, {1, 0, 2}},
      {"a clock that went back counts as long ago", {5000, 5001, 100}, {1, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::chrono::steady_clock::time_point now{};
    log::RepeatedLine line([&] { return now; });
    std::vector<std::size_t> counts;
    for (int at : c.at_ms) {
      now = std::chrono::steady_clock::time_point{} + milliseconds(at);
      counts.push_back(line.occur());
    }
    EXPECT_EQ(counts, c.counts);
  }
}

}  // namespace
}  // namespace qb
