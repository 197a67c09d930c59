// The store's commands for the page: their order as called, arguments they refuse, a text sent in
// pieces, the commands on a store's values and the handles the page holds.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/resources.h"
#include "store_fixture.h"

namespace qb {
namespace {

using testing::kFile;
using testing::load;
using testing::read_text;
using testing::ServiceFixture;
using testing::shown;
using testing::TempFolder;
using testing::write_text;

TEST(StoreService, WritesArrivingOutOfOrderAreAppliedInCallOrder) {
  ServiceFixture f;
  auto rid = load(f);
  // The page sends a set and a save for every change without waiting; the transport may deliver them
  // in any order, each with its call number.
  constexpr int kChanges = 60;
  std::vector<Invocation> calls;
  for (int i = 0; i < kChanges; ++i) {
    Invocation set = ServiceFixture::page_call("plugin:store|set");
    set.args = {{"rid", rid}, {"key", "history"}, {"value", i}};
    calls.push_back(set);
    Invocation save = ServiceFixture::page_call("plugin:store|save");
    save.args = {{"rid", rid}};
    calls.push_back(save);
  }
  std::vector<std::uint64_t> order(calls.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(8));
  std::vector<int> values_at_save;
  int answered = 0;
  const std::string page = f.app->bridge().begin_page();
  for (std::uint64_t seq : order) {
    f.app->bridge().dispatch_in_order(page, seq, calls[seq], [&, seq](Answer a) {
      EXPECT_EQ(a.kind, Answer::Kind::Json) << shown(a);
      ++answered;
      if (calls[seq].command == "plugin:store|save")
        values_at_save.push_back(Json::parse(read_text(f.paths().data / kFile))["history"].get<int>());
    });
  }
  ASSERT_TRUE(f.backend->fake_loop().run_until([&] { return answered == kChanges * 2; }));
  // Every save answers once the file holds the value set just before it (or a later one: saves
  // queued behind one write share the next).
  ASSERT_EQ(values_at_save.size(), static_cast<std::size_t>(kChanges));
  for (int i = 0; i < kChanges; ++i) {
    EXPECT_GE(values_at_save[i], i) << "save " << i;
    if (i > 0) {
      EXPECT_GE(values_at_save[i], values_at_save[i - 1]) << "save " << i;
    }
  }
  EXPECT_EQ(values_at_save.back(), kChanges - 1);
}

TEST(StoreService, BadArgumentsFailClearlyAndWriteNothing) {
  ServiceFixture f;
  auto rid = load(f);
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:store|load", Json::object(),
       "invalid args `path` for command `plugin:store|load`: command plugin:store|load missing required key path"},
      {"plugin:store|load", {{"path", 7}},
       "invalid args `path` for command `plugin:store|load`: invalid value: integer `7`, expected a string"},
      {"plugin:store|load", {{"path", "../outside.json"}},
       "store path must name a file inside the application's data folder: ../outside.json"},
      {"plugin:store|load", {{"path", "/etc/outside.json"}},
       "store path must name a file inside the application's data folder: /etc/outside.json"},
      {"plugin:store|load", {{"path", ""}}, "store path must name a file inside the application's data folder: "},
      {"plugin:store|load", {{"path", "x.json"}, {"options", {{"defaults", 3}}}},
       "invalid args `defaults` for command `plugin:store|load`: invalid type, expected a map"},
      {"plugin:store|set", {{"rid", 999}, {"key", "a"}, {"value", 1}}, "resource id 999 is invalid"},
      {"plugin:store|set", {{"rid", "1"}, {"key", "a"}, {"value", 1}},
       "invalid args `rid` for command `plugin:store|set`: invalid type: string \"1\", expected u64"},
      {"plugin:store|set", {{"rid", rid}, {"value", 1}},
       "invalid args `key` for command `plugin:store|set`: command plugin:store|set missing required key key"},
      {"plugin:store|set", {{"rid", rid}, {"key", "a"}},
       "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing required key value"},
      {"plugin:store|get", {{"rid", rid}, {"key", false}},
       "invalid args `key` for command `plugin:store|get`: invalid type: boolean `false`, expected a string"},
      {"plugin:store|save", Json::object(),
       "invalid args `rid` for command `plugin:store|save`: command plugin:store|save missing required key rid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    Answer answer = f.call(c.command, c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.error, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(f.paths().data));
  EXPECT_FALSE(std::filesystem::exists(f.folder.path() / "outside.json"));
  EXPECT_EQ(f.call("plugin:store|length", {{"rid", rid}}).value, 0);
}

TEST(StoreService, ALongTextSentInPiecesIsTheSameValueAsOneSetAsJson) {
  TempFolder data;
  // Quotes, escapes, a character of each length: what a record's text holds.
  const std::string record = R"({"state":{"entries":[{"content":"say \"hi\"\n\t"}]},"version":1})"
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::size_t cut = record.size() - 4;  // before the four-byte character
  {
    ServiceFixture f(data.path());
    auto rid = load(f);
    auto send = [&](std::string_view first, std::string_view rest) {
      Answer made = f.call_raw("append_text_piece", std::string(first), {});
      EXPECT_EQ(made.kind, Answer::Kind::Json) << shown(made);
      f.call_raw("append_text_piece", std::string(rest), {{"rid", made.value.dump()}});
      return made.value;
    };
    Json text = send(std::string_view(record).substr(0, cut), std::string_view(record).substr(cut));
    EXPECT_EQ(shown(f.call("plugin:store|set", {{"rid", rid}, {"key", "session-clipboard-store"}, {"text", text}})), "null");
    EXPECT_EQ(f.call("plugin:store|get", {{"rid", rid}, {"key", "session-clipboard-store"}}).value,
              Json::array({record, true}));
    // The text was taken: its resource is gone.
    EXPECT_EQ(f.call("plugin:store|set", {{"rid", rid}, {"key", "other"}, {"text", text}}).error,
              ResourceTable::invalid_rid_text(text.get<std::uint64_t>()));
    // A resource that is no text, and a text id of the wrong type.
    EXPECT_EQ(f.call("plugin:store|set", {{"rid", rid}, {"key", "other"}, {"text", rid}}).error,
              ResourceTable::invalid_rid_text(rid));
    EXPECT_EQ(f.call("plugin:store|set", {{"rid", rid}, {"key", "other"}, {"text", "1"}}).error,
              "invalid args `text` for command `plugin:store|set`: invalid type: string \"1\", expected u64");
    // A text sent for a call that fails otherwise is released all the same.
    Json unused = send("a", "b");
    EXPECT_EQ(f.call("plugin:store|set", {{"rid", rid}, {"key", 3}, {"text", unused}}).error,
              "invalid args `key` for command `plugin:store|set`: invalid value: integer `3`, expected a string");
    EXPECT_EQ(f.call("plugin:resources|close", {{"rid", unused}}).error, ResourceTable::invalid_rid_text(unused.get<std::uint64_t>()));
    EXPECT_EQ(f.call("plugin:store|has", {{"rid", rid}, {"key", "other"}}).value, false);
    EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  }
  ServiceFixture next(data.path());
  EXPECT_EQ(next.call("plugin:store|get", {{"rid", load(next)}, {"key", "session-clipboard-store"}}).value,
            Json::array({record, true}));
}

TEST(StoreService, CommandsOnTheLoadedValues) {
  ServiceFixture f;
  write_text(f.paths().data / "sync.json", R"({"deviceId": "d-1", "syncEnabled": true})");
  auto rid = load(f, "sync.json", {{"defaults", {{"syncEnabled", false}, {"lastSyncAt", nullptr}}}});
  EXPECT_EQ(f.call("plugin:store|get_store", {{"path", "sync.json"}}).value, rid);
  EXPECT_EQ(f.call("plugin:store|get_store", {{"path", "auth.json"}}).value, nullptr);
  // The file's values win over the defaults.
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value,
            Json::parse(R"([["deviceId","d-1"],["lastSyncAt",null],["syncEnabled",true]])"));
  EXPECT_EQ(f.call("plugin:store|keys", {{"rid", rid}}).value, Json::parse(R"(["deviceId","lastSyncAt","syncEnabled"])"));
  EXPECT_EQ(f.call("plugin:store|values", {{"rid", rid}}).value, Json::parse(R"(["d-1",null,true])"));
  EXPECT_EQ(f.call("plugin:store|length", {{"rid", rid}}).value, 3);
  EXPECT_EQ(f.call("plugin:store|has", {{"rid", rid}, {"key", "deviceId"}}).value, true);
  EXPECT_EQ(f.call("plugin:store|delete", {{"rid", rid}, {"key", "deviceId"}}).value, true);
  EXPECT_EQ(f.call("plugin:store|delete", {{"rid", rid}, {"key", "deviceId"}}).value, false);
  EXPECT_EQ(f.call("plugin:store|has", {{"rid", rid}, {"key", "deviceId"}}).value, false);
  EXPECT_EQ(shown(f.call("plugin:store|reset", {{"rid", rid}})), "null");
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value,
            Json::parse(R"([["lastSyncAt",null],["syncEnabled",false]])"));
  EXPECT_EQ(shown(f.call("plugin:store|clear", {{"rid", rid}})), "null");
  EXPECT_EQ(f.call("plugin:store|length", {{"rid", rid}}).value, 0);
  // Nothing of this reached the file: only save writes.
  EXPECT_EQ(read_text(f.paths().data / "sync.json"), R"({"deviceId": "d-1", "syncEnabled": true})");
  // reload takes the file again.
  EXPECT_EQ(shown(f.call("plugin:store|reload", {{"rid", rid}})), "null");
  EXPECT_EQ(f.call("plugin:store|get", {{"rid", rid}, {"key", "deviceId"}}).value, Json::array({"d-1", true}));
}

TEST(StoreService, AClosedHandleIsGoneAndTheNextLoadReadsTheFileAgain) {
  ServiceFixture f;
  auto rid = load(f);
  f.call("plugin:store|set", {{"rid", rid}, {"key", "kept"}, {"value", 1}});
  f.call("plugin:store|save", {{"rid", rid}});
  f.call("plugin:store|set", {{"rid", rid}, {"key", "unsaved"}, {"value", 2}});
  EXPECT_EQ(shown(f.call("plugin:resources|close", {{"rid", rid}})), "null");
  EXPECT_EQ(f.call("plugin:store|get", {{"rid", rid}, {"key", "kept"}}).error, fmt::format("resource id {} is invalid", rid));
  EXPECT_EQ(f.call("plugin:store|get_store", {{"path", kFile}}).value, nullptr);
  auto again = load(f);
  EXPECT_NE(again, rid);
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", again}}).value, Json::parse(R"([["kept",1]])"));
}

}  // namespace
}  // namespace qb
