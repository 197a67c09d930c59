#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

#include "page_scripts.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::ServiceFixture;
using testing::shown;

TEST(AppAndOsInfo, AnswerFromTheContextAndTheMachine) {
  ServiceFixture f;
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  struct Case {
    const char* command;
    Json answer;
  } cases[] = {
      {"plugin:app|version", "0.0.8"},
      {"plugin:app|name", "Quillbox"},
      {"plugin:app|identifier", "com.quillbox.clipboardapp"},
      {"plugin:app|shell_version", kShellVersion},
      {"plugin:app|bundle_type", nullptr},
      {"plugin:os|platform", "linux"},
      {"plugin:os|hostname", std::string(name)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer answer = f.call(c.command);
    EXPECT_EQ(answer.kind, Answer::Kind::Json) << shown(answer);
    EXPECT_EQ(answer.value, c.answer);
  }
  EXPECT_EQ(f.call("plugin:os|arch").error, "Command plugin:os|arch not allowed by ACL");
}

}  // namespace
}  // namespace qb
