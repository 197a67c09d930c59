#include <algorithm>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "bridge.h"
#include "event_hub.h"
#include "fake_backend.h"

namespace qb {
namespace {

struct AllowAll final : CommandAcl {
  bool allows(std::string_view, std::string_view, std::string_view origin) const override {
    return origin == "app://localhost";
  }
};

Invocation call(std::string command, Json args = Json::object(), std::string origin = "app://localhost") {
  Invocation c;
  c.command = std::move(command);
  c.args = std::move(args);
  c.origin = std::move(origin);
  return c;
}

Answer run(const CommandBridge& bridge, const Invocation& c) {
  Answer answer = Answer::fail("no reply");
  bridge.dispatch(c, [&](Answer a) { answer = std::move(a); });
  return answer;
}

TEST(CommandBridge, RoutesHostAndPlatformCommandsThroughOneDoor) {
  CommandBridge bridge("app://localhost");
  int service_runs = 0;
  bridge.set_host_commands([](const Invocation& c) -> std::optional<Answer> {
    if (c.command == "check_accessibility_permissions") return Answer::json(nullptr);
    return std::nullopt;
  });
  bridge.register_sync("plugin:os|platform", [&](const Invocation&) {
    ++service_runs;
    return Answer::json("linux");
  });

  // No permission tables yet: platform commands are refused, host commands are never checked.
  EXPECT_EQ(run(bridge, call("plugin:os|platform")).error, "Command plugin:os|platform not allowed by ACL");
  EXPECT_EQ(service_runs, 0);
  EXPECT_EQ(run(bridge, call("check_accessibility_permissions")).kind, Answer::Kind::Json);

  bridge.set_acl(std::make_shared<AllowAll>());
  EXPECT_EQ(run(bridge, call("plugin:os|platform")).value, "linux");
  EXPECT_EQ(run(bridge, call("plugin:os|platform", Json::object(), "http://evil.example")).error,
            "Command plugin:os|platform not allowed by ACL");
  EXPECT_EQ(service_runs, 1);

  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"Check_Accessibility_Permissions", "Command Check_Accessibility_Permissions not found"},
      {"check-accessibility-permissions", "Command check-accessibility-permissions not found"},
      {"", "Command  not found"},
      {"plugin:os|arch", "Command plugin:os|arch is not available on this platform"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(bridge, call(c.name)).error, c.error) << c.name;
}

TEST(CommandBridge, ServiceExceptionsBecomeErrorAnswers) {
  CommandBridge bridge("app://localhost");
  bridge.set_acl(std::make_shared<AllowAll>());
  bridge.register_sync("plugin:store|get", [](const Invocation&) -> Answer { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(run(bridge, call("plugin:store|get")).error, "disk gone");
}

TEST(CommandBridge, StartsCallsInPageOrderWhateverOrderTheyArrive) {
  CommandBridge bridge("app://localhost");
  std::vector<int> started;
  bridge.set_host_commands([&](const Invocation& c) -> std::optional<Answer> {
    started.push_back(c.args.at("n").get<int>());
    return Answer::json(nullptr);
  });
  std::vector<int> order(500);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  int replies = 0;
  for (int n : order) bridge.dispatch_in_order("page-1", n, call("write", {{"n", n}}), [&](Answer) { ++replies; });
  EXPECT_EQ(replies, 500);
  ASSERT_EQ(started.size(), 500u);
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));

  // A reloaded page starts its own sequence at zero.
  started.clear();
  bridge.dispatch_in_order("page-2", 1, call("write", {{"n", 1}}), [](Answer) {});
  EXPECT_TRUE(started.empty());
  bridge.dispatch_in_order("page-2", 0, call("write", {{"n", 0}}), [](Answer) {});
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
}

TEST(CommandBridge, ArgumentReadersAnswerTheBridgeTexts) {
  struct Case {
    Json args;
    const char* error;  // empty: read
  } cases[] = {
      {{{"intervalMs", 1500}}, ""},
      {{{"intervalMs", 1500.5}},
       "invalid args `intervalMs` for command `set_polling_interval`: invalid type: floating point `1500.5`, expected u64"},
      {{{"intervalMs", "1500"}},
       "invalid args `intervalMs` for command `set_polling_interval`: invalid type: string \"1500\", expected u64"},
      {{{"intervalMs", nullptr}},
       "invalid args `intervalMs` for command `set_polling_interval`: invalid type: null, expected u64"},
      {{{"intervalMs", -1}},
       "invalid args `intervalMs` for command `set_polling_interval`: invalid value: integer `-1`, expected u64"},
      {Json::object(),
       "invalid args `intervalMs` for command `set_polling_interval`: command set_polling_interval missing required key "
       "intervalMs"},
  };
  for (const auto& c : cases) {
    auto read = arg_u64(call("set_polling_interval", c.args), "intervalMs");
    if (*c.error) EXPECT_EQ(read.ok() ? "" : read.error(), c.error) << c.args.dump();
    else EXPECT_EQ(read.value(), 1500u);
  }
  for (auto [value, text] : {std::pair{1e20, "100000000000000000000.0"}, {1e-7, "0.0000001"}, {-2.5, "-2.5"},
                             {1500.0, "1500.0"}, {1.25e-3, "0.00125"}}) {
    auto read = arg_u64(call("set_polling_interval", {{"intervalMs", value}}), "intervalMs");
    EXPECT_NE(read.error().find(std::string("floating point `") + text + "`"), std::string::npos) << read.error();
  }
  auto big = arg_u64(call("set_polling_interval", {{"intervalMs", 18446744073709551615ull}}), "intervalMs");
  EXPECT_EQ(big.value(), 18446744073709551615ull);
}

TEST(EventHub, EventScriptCarriesAHostilePayloadAsData) {
  const std::string hostile = "</script><script>alert(1)</script>\u2028\"); alert(2); (\"\\";
  std::string script = EventHub::event_script("deep-link", 4, hostile);
  const std::string prefix = "window.__QUILLBOX_HOST__&&window.__QUILLBOX_HOST__.__deliver(";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  // The argument is one JSON value (ASCII only) that decodes back to the payload unchanged.
  std::string argument = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_TRUE(std::all_of(argument.begin(), argument.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  Json message = Json::parse(argument);
  EXPECT_EQ(message.at("payload"), hostile);
  EXPECT_EQ(message.at("event"), "deep-link");
  EXPECT_EQ(message.at("id"), 4);
}

TEST(EventHub, DeliversToListenersOnlyAndTellsHooks) {
  testing::FakeLoop loop;
  testing::FakeWindow page("main");
  EventHub hub(loop);
  hub.attach_page("main", &page);
  int hooked = 0;
  hub.on_listen("deep-link", [&] { ++hooked; });

  ASSERT_TRUE(hub.emit("deep-link", "lost").ok());  // nobody listens yet
  EXPECT_TRUE(page.scripts().empty());

  auto first = hub.listen("main", "deep-link");
  auto second = hub.listen("main", "deep-link");
  hub.listen("main", "other");
  EXPECT_EQ(hooked, 2);
  ASSERT_TRUE(hub.emit("deep-link", "x").ok());
  EXPECT_EQ(page.scripts().size(), 2u);

  hub.unlisten("main", "deep-link", first);
  hub.unlisten("main", "deep-link", second);
  EXPECT_FALSE(hub.has_listener("deep-link"));
  EXPECT_TRUE(hub.has_listener("other"));
  hub.page_reset("main");
  EXPECT_FALSE(hub.has_listener("other"));

  EXPECT_FALSE(hub.emit("bad name!", nullptr).ok());
}

}  // namespace
}  // namespace qb
