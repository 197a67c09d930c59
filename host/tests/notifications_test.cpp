#include <gtest/gtest.h>

#include "service_fixture.h"

namespace qb {
namespace {

using testing::ServiceFixture;
using testing::shown;

TEST(NotificationService, PermissionIsGrantedWithoutAsking) {
  ServiceFixture f;
  EXPECT_EQ(f.call("plugin:notification|is_permission_granted").value, true);
  EXPECT_EQ(f.call("plugin:notification|request_permission").value, "granted");
  EXPECT_EQ(f.call("plugin:notification|permission_state").value, "granted");
}

TEST(NotificationService, NotifyHandsTitleAndBodyToTheDesktop) {
  ServiceFixture f;
  auto& shown_ones = f.backend->notifications->shown;
  EXPECT_EQ(shown(f.call("plugin:notification|notify",
                         {{"options", {{"title", "Prompt Completed"}, {"body", "Fix grammar - Clipboard updated!"}}}})),
            "null");
  EXPECT_EQ(shown(f.call("plugin:notification|notify", {{"options", {{"body", "no title"}, {"tag", "ignored"}}}})), "null");
  ASSERT_EQ(shown_ones.size(), 2u);
  EXPECT_EQ(shown_ones[0].title, "Prompt Completed");
  EXPECT_EQ(shown_ones[0].body, "Fix grammar - Clipboard updated!");
  EXPECT_EQ(shown_ones[1].title, "Quillbox");
}

TEST(NotificationService, FailuresAreErrorsAndBadArgumentsShowNothing) {
  ServiceFixture f;
  f.backend->notifications->fail = "Failed to show notification: no notification daemon";
  EXPECT_EQ(f.call("plugin:notification|notify", {{"options", {{"title", "t"}}}}).error,
            "Failed to show notification: no notification daemon");
  f.backend->notifications->fail.clear();
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(),
       "invalid args `options` for command `plugin:notification|notify`: command plugin:notification|notify missing "
       "required key options"},
      {{{"options", "text"}}, "invalid args `options` for command `plugin:notification|notify`: invalid type, expected a map"},
      {{{"options", {{"title", 1}}}},
       "invalid args `title` for command `plugin:notification|notify`: invalid value: integer `1`, expected a string"},
      {{{"options", {{"body", true}}}},
       "invalid args `body` for command `plugin:notification|notify`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(f.call("plugin:notification|notify", c.args).error, c.error);
  }
  EXPECT_TRUE(f.backend->notifications->shown.empty());
}

}  // namespace
}  // namespace qb
