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

}  // namespace
}  // namespace qb
