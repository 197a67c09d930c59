#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "gtk/desktop/opener_gtk.h"
#include "ground/own_environment.h"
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

// What the browser at sign-in (or any program started for the user) is launched with: none of the
// variables this program set for itself and its engine, while a value the user had set before the
// start and the user's other variables pass as they are.
TEST(OpenerEnvironment, AProgramStartedForTheUserGetsNoneOfTheProgramsOwnVariables) {
  for (std::string_view name : kOwnVariableNames) ::unsetenv(std::string(name).c_str());
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);  // the user's own
  ::setenv("QUILLBOX_TEST_USERS_OWN", "kept", 1);
  ::setenv(kLinkArgumentsVariable, "9:quillbox:,", 1);  // were it ever left in the environment
  for (std::size_t i = 0; i < kOwnVariableNames.size(); ++i) {
    const auto variable = static_cast<OwnVariable>(i);
    EXPECT_EQ(set_own_variable(variable, "42"), variable != OwnVariable::kSkiaCpuRendering) << name_of(variable);
  }

  GAppLaunchContext* context = gtk::new_launch_context_for_user();
  std::map<std::string, std::string> started;
  gchar** environment = g_app_launch_context_get_environment(context);
  for (gchar** entry = environment; entry && *entry; ++entry) {
    std::string line(*entry);
    const auto at = line.find('=');
    started[line.substr(0, at)] = at == std::string::npos ? "" : line.substr(at + 1);
  }
  g_strfreev(environment);
  g_object_unref(context);

  for (std::string_view name : kOwnVariableNames) {
    SCOPED_TRACE(std::string(name));
    const bool users = name == "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    EXPECT_STREQ(std::getenv(std::string(name).c_str()), users ? "0" : "42");  // this program has them
    if (users) EXPECT_EQ(started[std::string(name)], "0");
    else EXPECT_EQ(started.count(std::string(name)), 0u);
  }
  EXPECT_EQ(started["QUILLBOX_TEST_USERS_OWN"], "kept");
  EXPECT_EQ(started.count(kLinkArgumentsVariable), 0u);
  ::unsetenv(kLinkArgumentsVariable);
  for (std::string_view name : kOwnVariableNames) ::unsetenv(std::string(name).c_str());
  ::unsetenv("QUILLBOX_TEST_USERS_OWN");
}

}  // namespace
}  // namespace qb
