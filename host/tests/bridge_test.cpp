#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "bridge/event_hub.h"
#include "testing/fake_backend.h"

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
  bridge.register_sync("check_accessibility_permissions", [](const Invocation&) { return Answer::json(nullptr); });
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

TEST(CommandBridge, ExceptionsOfHostAndPlatformCommandsAlikeBecomeErrorAnswers) {
  CommandBridge bridge("app://localhost");
  bridge.set_acl(std::make_shared<AllowAll>());
  for (const char* key : {"plugin:store|get", "read_text_piece"}) {
    bridge.register_sync(key, [](const Invocation&) -> Answer { throw std::runtime_error("disk gone"); });
    Answer answer = run(bridge, call(key));
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << key;
    EXPECT_EQ(answer.error, "disk gone") << key;
  }
}

TEST(CommandBridge, ACallIsAnsweredOnceWhateverItsBodyDoesAndWhateverItThrows) {
  struct Case {
    const char* name;
    std::function<void(Reply)> body;
    std::vector<std::string> answers;  // what reached the page, in order
  } cases[] = {
      {"replies, then throws", [](Reply reply) {
         reply(Answer::json("done"));
         throw std::runtime_error("late");
       }, {"done"}},
      {"replies twice", [](Reply reply) {
         reply(Answer::json("first"));
         reply(Answer::json("second"));
       }, {"first"}},
      {"throws something that is not an exception", [](Reply) { throw 42; },
       {"error: Command plugin:store|get failed: it threw something that is not an exception"}},
      {"throws a standard exception", [](Reply) { throw std::runtime_error("disk gone"); }, {"error: disk gone"}},
  };
  for (const auto& c : cases) {
    CommandBridge bridge("app://localhost");
    bridge.set_acl(std::make_shared<AllowAll>());
    Reply kept;
    bridge.register_command("plugin:store|get", [&](const Invocation&, Reply reply) {
      kept = reply;
      c.body(reply);
    });
    std::vector<std::string> answers;
    bridge.dispatch(call("plugin:store|get"), [&](Answer a) {
      answers.push_back(a.kind == Answer::Kind::Error ? "error: " + a.error : a.value.get<std::string>());
    });
    // A copy kept by the body and used later is dropped as well.
    kept(Answer::json("later"));
    EXPECT_EQ(answers, c.answers) << c.name;
  }
}

TEST(CommandBridge, StartsCallsInPageOrderWhateverOrderTheyArrive) {
  CommandBridge bridge("app://localhost");
  std::vector<int> started;
  bridge.register_sync("write", [&](const Invocation& c) {
    started.push_back(c.args.at("n").get<int>());
    return Answer::json(nullptr);
  });
  std::vector<int> order(500);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  int replies = 0;
  const std::string page = bridge.begin_page();
  for (int n : order) bridge.dispatch_in_order(page, n, call("write", {{"n", n}}), [&](Answer) { ++replies; });
  EXPECT_EQ(replies, 500);
  ASSERT_EQ(started.size(), 500u);
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));

  // A reloaded page starts its own sequence at zero.
  started.clear();
  const std::string reloaded = bridge.begin_page();
  bridge.dispatch_in_order(reloaded, 1, call("write", {{"n", 1}}), [](Answer) {});
  EXPECT_TRUE(started.empty());
  bridge.dispatch_in_order(reloaded, 0, call("write", {{"n", 0}}), [](Answer) {});
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
}

TEST(CommandBridge, ThePageIdIsIssuedByTheHostAndHandedOutOncePerDocument) {
  CommandBridge bridge("app://localhost");
  bridge.register_sync("write", [](const Invocation&) { return Answer::json(nullptr); });
  auto refused = [&](const std::string& page) {
    std::optional<Answer> answer;
    bridge.dispatch_in_order(page, 0, call("write"), [&](Answer a) { answer = std::move(a); });
    return answer && answer->kind == Answer::Kind::Error &&
           answer->error == "Refused: not a call of the application's page";
  };
  // Before any document began, no id is current and none is handed out.
  EXPECT_EQ(bridge.take_page_id(), std::nullopt);
  EXPECT_TRUE(refused(""));
  EXPECT_TRUE(refused("page-1"));

  const std::string first = bridge.begin_page();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(bridge.take_page_id(), first);
  EXPECT_EQ(bridge.take_page_id(), std::nullopt);  // a later ask of the same document gets nothing
  EXPECT_FALSE(refused(first));

  const std::string second = bridge.begin_page();
  EXPECT_NE(second, first);
  EXPECT_TRUE(refused(first));  // the old document's calls
  EXPECT_EQ(bridge.take_page_id(), second);
  EXPECT_FALSE(refused(second));
}

BridgeRequest page_call(std::string path, std::uint64_t seq, std::string body = "{}",
                        std::string content_type = "application/json") {
  BridgeRequest r;
  r.method = "POST";
  r.path = "/" + std::move(path);
  r.headers = {{"x-quillbox-page", "page-1"}, {"x-quillbox-seq", std::to_string(seq)}, {"content-type", content_type}};
  r.body = std::move(body);
  r.origin = "app://localhost";
  return r;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A bridge whose commands answer what they were given: "echo" its arguments, "plugin:test|echo" too.
// Its page has begun; a request that names "page-1" is sent under the page's id.
struct EchoBridge {
  CommandBridge bridge{"app://localhost"};
  std::string page = bridge.begin_page();
  std::vector<std::string> ran;
  struct Granted final : CommandAcl {
    bool allows(std::string_view command, std::string_view, std::string_view origin) const override {
      return origin == "app://localhost" && (command == "plugin:test|echo" || command == "plugin:test|none");
    }
  };
  EchoBridge() {
    bridge.set_acl(std::make_shared<Granted>());
    bridge.register_sync("echo", [this](const Invocation& c) {
      ran.push_back(c.command);
      return Answer::json(c.raw ? Json(c.body) : c.args);
    });
    bridge.register_sync("plugin:test|echo", [this](const Invocation& c) {
      ran.push_back(c.command);
      return Answer::json(c.args);
    });
  }
  void receive(BridgeRequest r, Reply reply) {
    if (auto it = r.headers.find("x-quillbox-page"); it != r.headers.end() && it->second == "page-1") it->second = page;
    bridge.receive(std::move(r), std::move(reply));
  }
  // The answer, or "(none)" while the call waits.
  std::string send(BridgeRequest r) {
    auto answer = std::make_shared<std::string>("(none)");
    receive(std::move(r), [answer](Answer a) { *answer = a.kind == Answer::Kind::Error ? "error: " + a.error : a.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    });
    return *answer;
  }
};

TEST(CommandBridge, ABadCallIsAnsweredInItsTurnAndTheNextGoesOn) {
  struct Case {
    const char* what;
    BridgeRequest bad;
    std::string answer;
  } cases[] = {
      {"null arguments", page_call("echo", 0, "null"), "error: invalid args for command `echo`: not a JSON object"},
      {"a list", page_call("echo", 0, "[1,2]"), "error: invalid args for command `echo`: not a JSON object"},
      {"broken JSON", page_call("echo", 0, "{\"a\":"), "error: invalid args for command `echo`: not valid JSON"},
      {"nesting past the limit", page_call("echo", 0, "{\"v\":" + nested(512) + "}"),
       "error: invalid args for command `echo`: nested deeper than 512 levels"},
      {"a million levels", page_call("echo", 0, nested(1000000)),
       "error: invalid args for command `echo`: nested deeper than 512 levels"},
      {"a name that does not decode", page_call("ec%FFho", 0), "error: Command ec%FFho not found"},
      {"a platform name holding NUL", page_call("plugin%3Atest%7Cecho%00", 0),
       "error: Command plugin:test|echo" + std::string(1, '\0') + " not allowed by ACL"},
      {"an unknown platform command", page_call("plugin%3Atest%7Cnone", 0),
       "error: Command plugin:test|none is not available on this platform"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EchoBridge b;
    EXPECT_EQ(b.send(std::move(c.bad)), c.answer);
    EXPECT_EQ(b.send(page_call("echo", 1, R"({"n":1})")), R"({"n":1})");
    EXPECT_EQ(b.ran, std::vector<std::string>{"echo"});
  }
}

TEST(CommandBridge, ABadCallArrivingLateStillAnswersInOrder) {
  EchoBridge b;
  std::vector<std::string> order;
  auto send = [&](BridgeRequest r, std::string name) {
    b.receive(std::move(r), [&order, name](Answer) { order.push_back(name); });
  };
  send(page_call("echo", 2, R"({"n":2})"), "good 2");
  send(page_call("plugin%3Atest%7Cecho", 1, "null"), "bad 1");
  EXPECT_TRUE(order.empty());
  send(page_call("echo", 0, R"({"n":0})"), "good 0");
  EXPECT_EQ(order, (std::vector<std::string>{"good 0", "bad 1", "good 2"}));
}

TEST(CommandBridge, RequestsThatAreNotThePagesCallsRunNothingAndTakeNoNumber) {
  auto without = [](const char* header) {
    BridgeRequest r = page_call("echo", 0);
    r.headers.erase(header);
    return r;
  };
  auto with = [](const char* header, const char* value) {
    BridgeRequest r = page_call("echo", 0);
    r.headers[header] = value;
    return r;
  };
  struct Case {
    const char* what;
    BridgeRequest request;
  } cases[] = {
      {"GET, as a stylesheet, image or media element sends it", [] { auto r = page_call("echo", 0, ""); r.method = "GET"; return r; }()},
      {"HEAD", [] { auto r = page_call("echo", 0, ""); r.method = "HEAD"; return r; }()},
      {"no page header", without("x-quillbox-page")},
      {"an empty page header", with("x-quillbox-page", "")},
      {"another page's id", with("x-quillbox-page", "another-instance")},
      {"no number", without("x-quillbox-seq")},
      {"a number that is none", with("x-quillbox-seq", "1e3")},
      {"a negative number", with("x-quillbox-seq", "-1")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EchoBridge b;
    EXPECT_EQ(b.send(std::move(c.request)), "error: Refused: not a call of the application's page");
    EXPECT_TRUE(b.ran.empty());
    // The page's own first call still runs at once.
    EXPECT_EQ(b.send(page_call("echo", 0, R"({"n":0})")), R"({"n":0})");
  }
}

TEST(CommandBridge, ACallUnderAnotherPageIdChangesNothingOfTheCurrentPagesOrder) {
  EchoBridge b;
  auto foreign = [](std::uint64_t seq) {
    BridgeRequest r = page_call("echo", seq, R"({"foreign":true})");
    r.headers["x-quillbox-page"] = "another-instance";
    return r;
  };
  EXPECT_EQ(b.send(page_call("echo", 0, R"({"n":0})")), R"({"n":0})");
  // Its number 0 would have begun a new order, and the page's next calls would have waited forever.
  EXPECT_EQ(b.send(foreign(0)), "error: Refused: not a call of the application's page");
  EXPECT_EQ(b.send(foreign(1)), "error: Refused: not a call of the application's page");
  EXPECT_EQ(b.send(page_call("echo", 2, R"({"n":2})")), "(none)");  // waits for 1, as before
  EXPECT_EQ(b.send(page_call("echo", 1, R"({"n":1})")), R"({"n":1})");
  EXPECT_EQ(b.ran, (std::vector<std::string>{"echo", "echo", "echo"}));
  EXPECT_EQ(b.send(page_call("echo", 3, R"({"n":3})")), R"({"n":3})");
}

TEST(CommandBridge, RawBodiesPassAndEmptyBodiesAreNoArguments) {
  EchoBridge b;
  EXPECT_EQ(b.send(page_call("echo", 0, std::string("\0{[\xff", 4), "application/octet-stream")),
            Json(std::string("\0{[\xff", 4)).dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(b.send(page_call("echo", 1, "")), "{}");
  EXPECT_EQ(b.send(page_call("plugin%3Atest%7Cecho", 2, R"({"deep":)" + nested(511) + "}")),
            R"({"deep":)" + nested(511) + "}");
}

TEST(JsonArguments, TheDepthLimitCountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {nested(512), ""},
      {nested(513), "nested deeper than 512 levels"},
      {std::string(300, '{'), "not valid JSON"},
      {"[\"" + std::string(2000, '[') + "\"]", ""},                      // brackets inside a string
      {"[\"\\\"" + std::string(2000, '{') + "\"]", ""},                // after an escaped quote
      {"{\"a\":[{\"b\":[]}]}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_json_limited(c.text);
    EXPECT_EQ(parsed.ok() ? "" : parsed.error(), c.error);
  }
  EXPECT_EQ(parse_json_limited(nested(3), 2).error(), "nested deeper than 2 levels");
}

TEST(AnswerHandoff, AnAnswerIsTakenOnceByItsTokenAndANewPageDropsTheOld) {
  AnswerHandoff handoff;
  std::string first = handoff.hold("page-1", "\"one\"");
  std::string second = handoff.hold("page-1", "\"two\"");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  EXPECT_EQ(handoff.take(second), "\"two\"");
  EXPECT_EQ(handoff.take(second), std::nullopt);
  EXPECT_EQ(handoff.take(""), std::nullopt);
  EXPECT_EQ(handoff.take(first.substr(0, 31) + (first.back() == '0' ? "1" : "0")), std::nullopt);

  std::string reloaded = handoff.hold("page-2", "\"three\"");
  EXPECT_EQ(handoff.take(first), std::nullopt);  // the old page's untaken answer is gone
  EXPECT_EQ(handoff.held(), 1u);
  handoff.drop_all();
  EXPECT_EQ(handoff.take(reloaded), std::nullopt);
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

// A page that went away (ended, given up) and came back takes the events it missed, the newest few,
// in order; before any page listened nothing is held (the first page reads what is there itself).
TEST(EventHub, AHeldEventWaitsForThePageThatComesBack) {
  struct Case {
    std::string name;
    bool listened_before;
    std::vector<std::string> sent_while_away;
    std::vector<std::string> delivered_on_return;
  };
  const std::vector<Case> cases = {
      {"away after a page listened: each in order", true, {"a", "b", "c"}, {"a", "b", "c"}},
      {"more than are held: the newest", true, {"a", "b", "c", "d", "e"}, {"c", "d", "e"}},
      {"before any page listened: none", false, {"a", "b"}, {}},
  };
  for (const auto& c : cases) {
    testing::FakeLoop loop;
    testing::FakeWindow page("main");
    EventHub hub(loop);
    hub.attach_page("main", &page);
    hub.hold_unheard("clipboard-changed", 3);
    if (c.listened_before) {
      hub.listen("main", "clipboard-changed");
      hub.page_reset("main");
    }
    for (const auto& payload : c.sent_while_away) ASSERT_TRUE(hub.emit("clipboard-changed", payload).ok());
    ASSERT_TRUE(hub.emit("other", "not held").ok());
    EXPECT_TRUE(page.scripts().empty()) << c.name;
    auto id = hub.listen("main", "clipboard-changed");
    std::vector<std::string> expected;
    for (const auto& payload : c.delivered_on_return) expected.push_back(EventHub::event_script("clipboard-changed", id, payload));
    EXPECT_EQ(page.scripts(), expected) << c.name;
    // Taken once: the next listener has nothing waiting.
    hub.page_reset("main");
    hub.listen("main", "clipboard-changed");
    EXPECT_EQ(page.scripts().size(), expected.size()) << c.name;
  }
}

}  // namespace
}  // namespace qb
