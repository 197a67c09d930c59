#include <gtest/gtest.h>

#include "service_fixture.h"

namespace qb {
namespace {

using testing::ServiceFixture;
using testing::shown;

TEST(OpenerService, OpensOnlyUrlsOfItsScopeWithTheDefaultHandler) {
  ServiceFixture f;
  struct Case {
    Json args;
    std::string answer;
  } cases[] = {
      {{{"url", "https://quillbox.example/account"}}, "null"},
      {{{"url", "http://127.0.0.1:8080/x"}}, "null"},
      {{{"url", "mailto:help@quillbox.example"}}, "null"},
      {{{"url", "tel:+15551234"}}, "null"},
      {{{"url", "ftp://files.example/a"}}, "error: Not allowed to open url ftp://files.example/a"},
      {{{"url", "file:///etc/passwd"}}, "error: Not allowed to open url file:///etc/passwd"},
      {{{"url", "https://quillbox.example/"}, {"with", "firefox"}},
       "error: Not allowed to open url https://quillbox.example/ with firefox"},
      {{{"url", 5}}, "error: invalid args `url` for command `plugin:opener|open_url`: invalid value: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(shown(f.call("plugin:opener|open_url", c.args)), c.answer);
  }
  EXPECT_EQ(f.backend->opener->opened,
            (std::vector<std::string>{"https://quillbox.example/account", "http://127.0.0.1:8080/x",
                                      "mailto:help@quillbox.example", "tel:+15551234"}));
}

TEST(OpenerService, ALaunchThatFailsIsAnError) {
  ServiceFixture f;
  f.backend->opener->fail = "Failed to open https://a.example/: no browser";
  EXPECT_EQ(f.call("plugin:opener|open_url", {{"url", "https://a.example/"}}).error,
            "Failed to open https://a.example/: no browser");
}

TEST(OpenerService, AFailedLaunchNamesTheUrlWithoutQueryAndFragment) {
  struct Case {
    std::string url;
    std::string shown;
  } cases[] = {
      {"https://a.example/en/pro?state=0f1e2d3c", "https://a.example/en/pro"},
      {"https://a.example/p#access_token=tok", "https://a.example/p"},
      {"https://a.example/p?x=1#y", "https://a.example/p"},
      {"https://a.example/p", "https://a.example/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ServiceFixture f;
    testing::LogCapture log;
    f.backend->opener->fail = "Failed to open " + c.url + ": no browser for " + c.url;
    EXPECT_EQ(f.call("plugin:opener|open_url", {{"url", c.url}}).error,
              "Failed to open " + c.shown + ": no browser for " + c.shown);
    EXPECT_TRUE(log.has(log::Level::Error,
                        "[OPENER] Failed to open " + c.shown + ": Failed to open " + c.shown + ": no browser for " + c.shown));
    for (const auto& line : log.messages()) {
      EXPECT_EQ(line.find("state="), std::string::npos) << line;
      EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace qb
