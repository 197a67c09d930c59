#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "services/deep_links.h"
#include "testing/fake_backend.h"
#include "gtk/desktop/deep_links_gtk.h"
#include "handlers.h"
#include "setup.h"

namespace qb {
namespace {

using testing::FakeBackend;
using testing::FakeWindow;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kCallback = "quillbox://auth/callback#access_token=SECRET&refresh_token=SECRET";
constexpr const char* kConfirm = "quillbox://auth/confirm?token_hash=SECRET&type=signup";

struct DeepLinkFixture : testing::AppFixture {
  std::uint64_t page_listens() { return app->events().listen("main", "deep-link"); }

  // The payloads of the `deep-link` events the page received, with the listener they went to.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : received_events())
      if (event == "deep-link") out.push_back(payload.get<std::string>());
    return out;
  }
};

void expect_no_tokens(const LogCapture& log) {
  for (const auto& line : log.messages()) {
    EXPECT_THAT(line, Not(HasSubstr("SECRET")));
    EXPECT_THAT(line, Not(HasSubstr("token")));
  }
}

TEST(OpenUrl, AListOfTwoIsLoggedOnceAndSentInItsOrder) {
  LogCapture log;
  DeepLinkFixture f;
  f.page_listens();
  handle_open_url(*f.app, Json::array({kCallback, kConfirm}).dump());
  EXPECT_THAT(f.received(), ElementsAre(kCallback, kConfirm));
  EXPECT_THAT(log.messages(),
              ElementsAre("INFO [DEEP_LINK] Received deep link URLs: 2 link(s): "
                          "[\"quillbox://auth/callback\", \"quillbox://auth/confirm\"]"));
  expect_no_tokens(log);
}

TEST(OpenUrl, AnUnreadablePayloadIsIgnoredWithoutALog) {
  for (const char* payload : {"", "not json", "{\"urls\": []}", "\"quillbox://a\"", "[1]",
                              "[\"quillbox://a\", null]", "[\"no scheme here\"]"}) {
    SCOPED_TRACE(payload);
    LogCapture log;
    DeepLinkFixture f;
    f.page_listens();
    handle_open_url(*f.app, payload);
    EXPECT_THAT(f.received(), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST(OpenUrl, LinksWaitForThePagesListenerAndArriveOnceEach) {
  LogCapture log;
  DeepLinkFixture f;
  handle_open_url(*f.app, Json::array({"quillbox://one"}).dump());
  handle_open_url(*f.app, Json::array({"quillbox://two", "quillbox://three"}).dump());
  EXPECT_THAT(f.received(), IsEmpty());

  // Another event's listener does not release them.
  f.app->events().listen("main", "tray-clear-history");
  EXPECT_THAT(f.received(), IsEmpty());

  f.page_listens();
  EXPECT_THAT(f.received(), ElementsAre("quillbox://one", "quillbox://two", "quillbox://three"));
  // The held links went out once: a second listener does not bring them back, and it shares what
  // comes next with the first.
  f.page_listens();
  EXPECT_EQ(f.received().size(), 3u);
  handle_open_url(*f.app, Json::array({"quillbox://four"}).dump());
  EXPECT_THAT(f.received(), ElementsAre("quillbox://one", "quillbox://two", "quillbox://three",
                                        "quillbox://four", "quillbox://four"));
}

TEST(OpenUrl, LinksFromAnotherThreadKeepTheirOrder) {
  DeepLinkFixture f;
  f.page_listens();
  std::thread([&] {
    for (const char* url : {"quillbox://1", "quillbox://2", "quillbox://3"})
      deliver_deep_link(*f.app, url, "[DEEP_LINK] Failed to emit deep link event: {}");
  }).join();
  EXPECT_THAT(f.received(), IsEmpty());  // not sent from the worker: the main thread sends them
  f.backend->fake_loop().run_pending();
  EXPECT_THAT(f.received(), ElementsAre("quillbox://1", "quillbox://2", "quillbox://3"));
}

TEST(StartLinks, WaitUntilThePageListensAndAreLoggedWithoutTokens) {
  LogCapture log;
  DeepLinkFixture f;
  f.backend->deep_links->start_links = std::vector<std::string>{kCallback, kConfirm};
  ASSERT_TRUE(setup_app(*f.app).ok());
  f.backend->fake_loop().run_pending();
  EXPECT_THAT(f.received(), IsEmpty());
  EXPECT_EQ(log.count("[DEEP_LINK] App started via deep link: 2 link(s): "
                      "[\"quillbox://auth/callback\", \"quillbox://auth/confirm\"]"),
            1);

  f.page_listens();
  EXPECT_THAT(f.received(), ElementsAre(kCallback, kConfirm));

  // setup registered the handler of later links: a second start's link follows the start's.
  ASSERT_TRUE(f.backend->deep_links->listener);
  handle_second_instance(*f.app, {"quillbox", "quillbox://auth/callback#access_token=SECRET2"}, "/");
  EXPECT_THAT(f.received(), ElementsAre(kCallback, kConfirm, "quillbox://auth/callback#access_token=SECRET2"));
  expect_no_tokens(log);
}

TEST(LinkArguments, AreTheArgumentsOfTheProgramsSchemesAsTheyCame) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  } cases[] = {
      {{"/usr/bin/quillbox"}, {}},
      {{"/usr/bin/quillbox", "quillbox://auth/callback#a=1"}, {"quillbox://auth/callback#a=1"}},
      // The page refuses a scheme in capitals; it must see the link as it was written.
      {{"QUILLBOX://auth/callback#state=S"}, {"QUILLBOX://auth/callback#state=S"}},
      {{"QuillBox://Auth/Callback?X=Y"}, {"QuillBox://Auth/Callback?X=Y"}},
      {{"quillbox://a", "--verbose", "https://quillbox.app/x", "quillbox:b", "file.txt:3"},
       {"quillbox://a", "quillbox:b"}},
      {{"quillboxx://a", "quill box://a", "://a", "1quillbox://a", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(links_in_arguments(c.args, {"quillbox"}), c.links);
  }
}

TEST(LinkArguments, TheLinuxServiceAnswersTheStartsLinksAndHoldsLaterOnesForItsListener) {
  gtk::ArgumentDeepLinks none({"quillbox"}, {"--flag"});
  ASSERT_TRUE(none.current().ok());
  EXPECT_FALSE(none.current().value().has_value());

  gtk::ArgumentDeepLinks links({"quillbox"}, {"quillbox://one", "other", "quillbox://two"});
  ASSERT_TRUE(links.current().ok());
  EXPECT_EQ(links.current().value(), (std::vector<std::string>{"quillbox://one", "quillbox://two"}));

  links.handle_cli_arguments({"/usr/bin/quillbox", "quillbox://three"});
  links.handle_cli_arguments({"/usr/bin/quillbox"});  // no links: nothing to hand on
  std::vector<std::string> payloads;
  links.on_open_url([&](const std::string& payload) { payloads.push_back(payload); });
  links.handle_cli_arguments({"/usr/bin/quillbox", "quillbox://four", "quillbox://five"});
  EXPECT_THAT(payloads, ElementsAre(R"(["quillbox://three"])", R"(["quillbox://four","quillbox://five"])"));
}

}  // namespace
}  // namespace qb
