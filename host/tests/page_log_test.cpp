#include <gtest/gtest.h>

#include "ground/log.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::read_text;
using testing::ServiceFixture;
using testing::shown;

// The lines the page's calls add to the host's log.
class PageLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_stdout(false);
    ASSERT_TRUE(log::open_file(file()));
  }
  void TearDown() override {
    log::close_file();
    log::set_stdout(true);
  }
  std::filesystem::path file() const { return f.folder.path() / "page.log"; }
  // Each line without its date and time.
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    std::string text = read_text(file());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      found.push_back(line.size() > 22 ? line.substr(22) : line);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
  }
  ServiceFixture f;
};

TEST_F(PageLog, EachLevelLandsUnderTheWebviewTarget) {
  struct Case {
    int level;
    const char* name;
  } cases[] = {{1, "TRACE"}, {2, "DEBUG"}, {3, "INFO"}, {4, "WARN"}, {5, "ERROR"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(shown(f.call("plugin:log|log", {{"level", c.level}, {"message", "[APP_INIT] step"}})), "null");
    expected.push_back(fmt::format("[{}][webview] [APP_INIT] step", c.name));
  }
  EXPECT_EQ(lines(), expected);
}

TEST_F(PageLog, PageTextIsWrittenAsDataWithTheCallingPlace) {
  std::string text = "[CLIPBOARD] {} {0} %s %n {:>99999} done";
  EXPECT_EQ(shown(f.call("plugin:log|log",
                         {{"level", 3}, {"message", text}, {"location", "initializeApp@app://localhost/assets/index.js:1:20"}})),
            "null");
  EXPECT_EQ(lines(), std::vector<std::string>{"[INFO][webview:initializeApp@app://localhost/assets/index.js:1:20] " + text});
}

TEST_F(PageLog, BadLevelsAndMessagesWriteNothing) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"level", 0}, {"message", "m"}},
       "invalid args `level` for command `plugin:log|log`: invalid value: integer `0`, expected 1 (trace), 2 (debug), 3 "
       "(info), 4 (warn) or 5 (error)"},
      {{{"level", 6}, {"message", "m"}},
       "invalid args `level` for command `plugin:log|log`: invalid value: integer `6`, expected 1 (trace), 2 (debug), 3 "
       "(info), 4 (warn) or 5 (error)"},
      {{{"level", "info"}, {"message", "m"}},
       "invalid args `level` for command `plugin:log|log`: invalid type: string \"info\", expected u64"},
      {{{"level", 3}}, "invalid args `message` for command `plugin:log|log`: command plugin:log|log missing required key message"},
      {{{"level", 3}, {"message", {{"text", "m"}}}},
       "invalid args `message` for command `plugin:log|log`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(f.call("plugin:log|log", c.args).error, c.error);
  }
  EXPECT_EQ(read_text(file()), "");
}

TEST_F(PageLog, BatchWritesItsLinesInOrder) {
  Json records = Json::array({
      {{"level", 2}, {"message", "[MAIN] first"}},
      {{"level", 5}, {"message", "[MAIN] second {}"}, {"location", "main@app://localhost/assets/index.js:3:9"}},
      {{"level", 3}, {"message", "[MAIN] third"}, {"location", nullptr}},
  });
  EXPECT_EQ(shown(f.call("plugin:log|batch", {{"records", records}})), "null");
  EXPECT_EQ(shown(f.call("plugin:log|batch", {{"records", Json::array()}})), "null");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[DEBUG][webview] [MAIN] first",
                         "[ERROR][webview:main@app://localhost/assets/index.js:3:9] [MAIN] second {}",
                         "[INFO][webview] [MAIN] third",
                     }));
}

TEST_F(PageLog, BatchWithABadRecordWritesNothing) {
  const Json good = {{"level", 3}, {"message", "kept back"}};
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "invalid args `records` for command `plugin:log|batch`: command plugin:log|batch missing required key records"},
      {{{"records", "line"}}, "invalid args `records` for command `plugin:log|batch`: invalid type, expected a sequence"},
      {{{"records", Json::array({good, 7})}},
       "invalid args `records` for command `plugin:log|batch`: invalid type, expected a map for each record"},
      {{{"records", Json::array({good, {{"level", 9}, {"message", "m"}}})}},
       "invalid args `level` for command `plugin:log|batch`: invalid value: integer `9`, expected 1 (trace), 2 (debug), 3 "
       "(info), 4 (warn) or 5 (error)"},
      {{{"records", Json::array({good, {{"level", 3}}})}},
       "invalid args `message` for command `plugin:log|batch`: command plugin:log|batch missing required key message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(f.call("plugin:log|batch", c.args).error, c.error);
  }
  EXPECT_EQ(read_text(file()), "");
}

}  // namespace
}  // namespace qb
