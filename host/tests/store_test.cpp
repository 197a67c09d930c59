#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>
#include <functional>
#include <numeric>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "resources.h"
#include "store.h"
#include "write_progress.h"

// Allocations of at least this many bytes fail while it is armed, so that a test can make a store's
// values fail to copy on the writer's thread as they do when memory runs out.
static std::atomic<std::size_t> refused_allocation_bytes{SIZE_MAX};

void* operator new(std::size_t size) {
  if (size >= refused_allocation_bytes.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

namespace qb {
namespace {

using testing::read_text;
using testing::ServiceFixture;
using testing::shown;
using testing::TempFolder;
using testing::write_text;

constexpr const char* kFile = "app-store.json";

std::uint64_t load(ServiceFixture& f, const std::string& path = kFile, Json options = nullptr) {
  Json args = {{"path", path}};
  if (!options.is_null()) args["options"] = options;
  Answer answer = f.call("plugin:store|load", args);
  EXPECT_EQ(answer.kind, Answer::Kind::Json) << shown(answer);
  return answer.value.is_number() ? answer.value.get<std::uint64_t>() : 0;
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreService, ValuesSurviveSaveAndANewRun) {
  TempFolder data;
  {
    ServiceFixture first(data.path());
    auto rid = load(first);
    EXPECT_EQ(first.call("plugin:store|get", {{"rid", rid}, {"key", "settings-store"}}).value,
              Json::array({nullptr, false}));
    std::string record = R"({"state":{"theme":"dark"},"version":1})";
    EXPECT_EQ(shown(first.call("plugin:store|set", {{"rid", rid}, {"key", "settings-store"}, {"value", record}})), "null");
    EXPECT_EQ(first.call("plugin:store|get", {{"rid", rid}, {"key", "settings-store"}}).value,
              Json::array({record, true}));
    // Not saved yet: nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(data.path() / kFile));
    EXPECT_EQ(shown(first.call("plugin:store|save", {{"rid", rid}})), "null");
    // A second load in the same run answers the same handle.
    EXPECT_EQ(load(first), rid);
  }
  ServiceFixture second(data.path());
  auto rid = load(second);
  EXPECT_EQ(second.call("plugin:store|get", {{"rid", rid}, {"key", "settings-store"}}).value,
            Json::array({R"({"state":{"theme":"dark"},"version":1})", true}));
}

TEST(StoreService, SavedFileIsPrettyPrintedWithTwoSpaces) {
  ServiceFixture f;
  auto rid = load(f);
  f.call("plugin:store|set", {{"rid", rid}, {"key", "settings-store"}, {"value", R"({"state":{},"version":1})"}});
  f.call("plugin:store|set", {{"rid", rid}, {"key", "nested"}, {"value", {{"list", {1, "señal", nullptr}}, {"on", true}}}});
  f.call("plugin:store|set", {{"rid", rid}, {"key", "empty"}, {"value", nullptr}});
  ASSERT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  EXPECT_EQ(read_text(f.paths().data / kFile),
            "{\n"
            "  \"empty\": null,\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      \"señal\",\n"
            "      null\n"
            "    ],\n"
            "    \"on\": true\n"
            "  },\n"
            "  \"settings-store\": \"{\\\"state\\\":{},\\\"version\\\":1}\"\n"
            "}\n");
  // The temporary file of the atomic write is gone.
  EXPECT_EQ(files_in(f.paths().data), std::vector<std::string>{kFile});
}

TEST(StoreService, FileThatDoesNotParseIsKeptReportedAndNeverOverwritten) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"broken JSON", "{\"settings-store\": \"{\\\"state\\\""},
      {"a list", "[1, 2]"},
      {"a string", "\"text\""},
      {"an empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceFixture f;
    std::filesystem::path file = f.paths().data / kFile;
    write_text(file, c.text);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Answer answer = f.call("plugin:store|load", {{"path", kFile}});
      ASSERT_EQ(answer.kind, Answer::Kind::Error) << shown(answer);
      EXPECT_NE(answer.error.find("Failed to load store app-store.json: Store file " + file.string() + " cannot be read"),
                std::string::npos)
          << answer.error;
      EXPECT_NE(answer.error.find("it is kept as it is and is not overwritten until it is repaired or removed"),
                std::string::npos)
          << answer.error;
    }
    EXPECT_EQ(read_text(file), c.text);
    EXPECT_EQ(files_in(f.paths().data), std::vector<std::string>{kFile});
  }
}

TEST(StoreService, AnUnreadableFileIsSetAsideByteForByteAndAFreshStoreTakesItsPlace) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"broken JSON", [](const auto& file) { write_text(file, "{\"a\": "); }},
      {"an empty file", [](const auto& file) { write_text(file, ""); }},
      {"a list", [](const auto& file) { write_text(file, "[1]"); }},
      {"invalid UTF-8", [](const auto& file) { write_text(file, "{\"a\": \"\xff\xfe\"}"); }},
      {"a folder", [](const auto& file) {
         std::filesystem::create_directories(file / "inside");
         write_text(file / "inside" / "kept", "x");
       }},
      {"a link", [](const auto& file) { std::filesystem::create_symlink("/etc/hostname", file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceFixture f;
    const auto file = f.paths().data / kFile;
    std::filesystem::create_directories(f.paths().data);
    c.damage(file);
    const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(file));
    const std::string before = folder || std::filesystem::is_symlink(file) ? "" : read_text(file);
    // An earlier copy is never replaced: the next free name is taken.
    write_text(f.paths().data / "app-store.json.unreadable", "earlier copy");
    ASSERT_EQ(f.call("plugin:store|load", {{"path", kFile}}).kind, Answer::Kind::Error);

    Answer aside = f.call("plugin:store|set_aside", {{"path", kFile}});
    ASSERT_EQ(aside.kind, Answer::Kind::Json) << shown(aside);
    const std::filesystem::path copy = f.paths().data / "app-store.json.unreadable-2";
    EXPECT_EQ(aside.value, copy.string());
    EXPECT_EQ(read_text(f.paths().data / "app-store.json.unreadable"), "earlier copy");
    if (folder) EXPECT_EQ(read_text(copy / "inside" / "kept"), "x");
    else if (std::filesystem::is_symlink(copy)) EXPECT_EQ(std::filesystem::read_symlink(copy), "/etc/hostname");
    else EXPECT_EQ(read_text(copy), before);

    auto rid = load(f);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
    EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
    EXPECT_EQ(read_text(file), "{\n  \"k\": \"v\"\n}\n");
  }
}

TEST(StoreService, ASoundFileOrNoneIsNeverSetAside) {
  ServiceFixture f;
  EXPECT_EQ(shown(f.call("plugin:store|set_aside", {{"path", kFile}})), "null");
  write_text(f.paths().data / kFile, R"({"a": 1})");
  EXPECT_EQ(shown(f.call("plugin:store|set_aside", {{"path", kFile}})), "null");
  EXPECT_EQ(files_in(f.paths().data), std::vector<std::string>{kFile});
  EXPECT_EQ(f.call("plugin:store|set_aside", {{"path", "../x"}}).error,
            "store path must name a file inside the application's data folder: ../x");
  if (::geteuid() != 0) {
    // A read that fails says nothing of the content: nothing moves.
    write_text(f.paths().data / kFile, "[");
    std::filesystem::permissions(f.paths().data / kFile, std::filesystem::perms::none);
    Answer refused = f.call("plugin:store|set_aside", {{"path", kFile}});
    EXPECT_EQ(refused.kind, Answer::Kind::Error);
    EXPECT_NE(refused.error.find("is not set aside: Permission denied"), std::string::npos) << refused.error;
    EXPECT_EQ(files_in(f.paths().data), std::vector<std::string>{kFile});
  }
}

TEST(StoreService, LinksPlantedInTheDataFolderLeadNowhere) {
  namespace fs = std::filesystem;
  ServiceFixture f;
  const fs::path outside = f.folder.path() / "outside";
  write_text(outside / "secret.json", R"({"token": "abc"})");
  fs::create_directories(f.paths().data);
  fs::create_symlink(outside / "secret.json", f.paths().data / kFile);
  fs::create_symlink(outside, f.paths().data / "sub");

  // A link in the file's place is neither read into the page nor written through.
  Answer read = f.call("plugin:store|load", {{"path", kFile}});
  ASSERT_EQ(read.kind, Answer::Kind::Error) << shown(read);
  EXPECT_NE(read.error.find("cannot be read (it is a symbolic link)"), std::string::npos) << read.error;
  // A linked folder on the way is not entered, for a read or a write.
  Answer inside = f.call("plugin:store|load", {{"path", "sub/secret.json"}});
  ASSERT_EQ(inside.kind, Answer::Kind::Error) << shown(inside);
  EXPECT_NE(inside.error.find("sub is not a folder (a link or a file)"), std::string::npos) << inside.error;
  EXPECT_EQ(f.call("plugin:store|load", {{"path", "sub/new.json"}}).kind, Answer::Kind::Error);
  // A store loaded before the folder turned into a link does not save through it.
  fs::remove(f.paths().data / "sub");
  auto rid = load(f, "sub/new.json");
  fs::remove_all(f.paths().data / "sub");
  fs::create_symlink(outside, f.paths().data / "sub");
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  Answer saved = f.call("plugin:store|save", {{"rid", rid}});
  EXPECT_EQ(saved.kind, Answer::Kind::Error) << shown(saved);
  EXPECT_FALSE(fs::exists(outside / "new.json"));
  EXPECT_EQ(read_text(outside / "secret.json"), R"({"token": "abc"})");
}

TEST(StoreService, RefusesAtLoadWhatCouldNeverBeSaved) {
  ServiceFixture f;
  const std::string longest(247, 'n');
  auto rid = load(f, longest);
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {std::string(248, 'n'),
       "store path names a file the file system cannot save (at most 247 bytes in its name): " + std::string(248, 'n')},
      {std::string(256, 'd') + "/a.json", "store path names a file the file system cannot save (at most 247 bytes in its name): " +
                                              std::string(256, 'd') + "/a.json"},
      {std::string("app-store.json\0/../x", 21),
       "store path must name a file inside the application's data folder: " + std::string("app-store.json\0/../x", 21)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("plugin:store|load", {{"path", c.path}}).error, c.error);
  }
}

TEST(StoreService, AFileNestedPastTheLimitIsUnreadable) {
  ServiceFixture f;
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  write_text(f.paths().data / kFile, deep);
  Answer answer = f.call("plugin:store|load", {{"path", kFile}});
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_NE(answer.error.find("cannot be read (nested deeper than 512 levels)"), std::string::npos) << answer.error;
  EXPECT_EQ(read_text(f.paths().data / kFile), deep);
}

TEST(StoreService, StoreWhoseFileTurnsUnreadableRefusesToSaveUntilRepaired) {
  ServiceFixture f;
  std::filesystem::path file = f.paths().data / kFile;
  auto rid = load(f);
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ASSERT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");

  write_text(file, "{ garbage");
  Answer reloaded = f.call("plugin:store|reload", {{"rid", rid}});
  ASSERT_EQ(reloaded.kind, Answer::Kind::Error);
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}});
  Answer saved = f.call("plugin:store|save", {{"rid", rid}});
  EXPECT_EQ(saved.kind, Answer::Kind::Error);
  EXPECT_EQ(saved.error, reloaded.error);
  EXPECT_EQ(f.call("plugin:store|load", {{"path", kFile}}).kind, Answer::Kind::Error);
  EXPECT_EQ(read_text(file), "{ garbage");

  // Someone repairs the file: the next load takes it, under the same handle, and saving works again.
  write_text(file, R"({"a": 5})");
  EXPECT_EQ(load(f), rid);
  EXPECT_EQ(f.call("plugin:store|get", {{"rid", rid}, {"key", "a"}}).value, Json::array({5, true}));
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 6}});
  EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  EXPECT_EQ(read_text(file), "{\n  \"a\": 6\n}\n");
}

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

TEST(StoreService, DefaultsCanOverrideTheFileAndAutoSaveWritesEveryChange) {
  ServiceFixture f;
  write_text(f.paths().data / "a.json", R"({"x": 1, "y": 2})");
  auto rid = load(f, "a.json", {{"defaults", {{"x", 10}}}, {"overrideDefaults", true}, {"autoSave", 100}});
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value, Json::parse(R"([["x",10],["y",2]])"));
  f.call("plugin:store|set", {{"rid", rid}, {"key", "z"}, {"value", 3}});
  EXPECT_EQ(Json::parse(read_text(f.paths().data / "a.json")), Json::parse(R"({"x":10,"y":2,"z":3})"));
}

// Holds the store's writer thread in a job of its own until opened, so that a test sees what happens
// while writes are queued.
class WriterGate {
 public:
  explicit WriterGate(StoreWriter& writer) {
    writer.run([open = open_.get_future().share()] {
      open.wait();
      return ok_status();
    }, [](const Status&) {});
  }
  ~WriterGate() { open(); }
  void open() {
    if (!opened_) open_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> open_;
  bool opened_ = false;
};

// What a call answered, and what the file held at that moment.
struct Seen {
  std::string answer;
  std::string file;
};

class QueuedWrites : public ::testing::Test {
 protected:
  // Starts a call whose answer is recorded with the file's text of that moment.
  void start(const std::string& command, Json args) {
    Invocation call = ServiceFixture::page_call(command);
    call.args = std::move(args);
    f.app->bridge().dispatch(call, [this](Answer a) { seen.push_back({shown(a), read_text(file)}); });
  }
  bool answered(std::size_t count) {
    return f.backend->fake_loop().run_until([&] { return seen.size() >= count; });
  }
  std::string saved(const std::string& values) { return values + "\n"; }

  ServiceFixture f;
  StoreWriter& writer = *f.app->state<StoreWriter>();
  std::filesystem::path file = f.paths().data / kFile;
  std::vector<Seen> seen;
};

TEST_F(QueuedWrites, ASaveAnswersOnlyOnceItsChangeIsOnDiskWhileReadsSeeItAtOnce) {
  auto rid = load(f);
  {
    WriterGate gate(writer);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    start("plugin:store|save", {{"rid", rid}});
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}});
    start("plugin:store|save", {{"rid", rid}});
    EXPECT_EQ(f.call("plugin:store|get", {{"rid", rid}, {"key", "a"}}).value, Json::array({2, true}));
    EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value, Json::parse(R"([["a",2]])"));
    f.backend->fake_loop().run_pending();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  ASSERT_TRUE(answered(2));
  // Both saves were queued behind the same write: it holds both changes.
  for (const auto& s : seen) {
    EXPECT_EQ(s.answer, "null");
    EXPECT_EQ(s.file, "{\n  \"a\": 2\n}\n");
  }

  // A change made while a write is under way goes into the next write, and its save waits for that.
  std::promise<void> writing;
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  writer.run([&writing, go] {
    writing.set_value();
    go.wait();
    return ok_status();
  }, [](const Status&) {});
  f.call("plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 1}});
  start("plugin:store|save", {{"rid", rid}});
  writing.get_future().wait();
  f.call("plugin:store|set", {{"rid", rid}, {"key", "c"}, {"value", 1}});
  start("plugin:store|save", {{"rid", rid}});
  go_on.set_value();
  ASSERT_TRUE(answered(4));
  EXPECT_EQ(Json::parse(seen[2].file).contains("b"), true) << seen[2].file;
  EXPECT_EQ(Json::parse(seen[3].file), Json::parse(R"({"a":2,"b":1,"c":1})")) << seen[3].file;
}

TEST_F(QueuedWrites, AutoSavedChangesAnswerAfterTheirWrite) {
  auto rid = load(f, kFile, {{"autoSave", true}});
  struct Case {
    const char* command;
    Json args;
    const char* answer;
    const char* file;
  } cases[] = {
      {"plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}}, "null", R"({"a":1})"},
      {"plugin:store|delete", {{"rid", rid}, {"key", "a"}}, "true", R"({})"},
      {"plugin:store|delete", {{"rid", rid}, {"key", "a"}}, "false", R"({})"},
      {"plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 2}}, "null", R"({"b":2})"},
      {"plugin:store|clear", {{"rid", rid}}, "null", R"({})"},
  };
  for (const auto& c : cases) {
    seen.clear();
    {
      WriterGate gate(writer);
      start(c.command, c.args);
      f.backend->fake_loop().run_pending();
      EXPECT_TRUE(seen.empty()) << c.command << " answered before its write";
    }
    ASSERT_TRUE(answered(1)) << c.command;
    EXPECT_EQ(seen[0].answer, c.answer) << c.command;
    EXPECT_EQ(Json::parse(seen[0].file), Json::parse(c.file)) << c.command;
  }
}

TEST_F(QueuedWrites, AFailedWriteIsEverySharingSavesFailureAndTheNextSaveWritesAgain) {
  namespace fs = std::filesystem;
  auto rid = load(f, "sub/a.json");
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ASSERT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  file = f.paths().data / "sub";
  {
    WriterGate gate(writer);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}});
    start("plugin:store|save", {{"rid", rid}});
    start("plugin:store|save", {{"rid", rid}});
    // The folder is replaced by a file before the write begins.
    fs::rename(f.paths().data / "sub", f.folder.path() / "sub-kept");
    write_text(f.paths().data / "sub", "not a folder");
  }
  ASSERT_TRUE(answered(2));
  for (const auto& s : seen) {
    EXPECT_EQ(s.answer.rfind("error: Failed to save store: ", 0), 0u) << s.answer;
    EXPECT_EQ(s.answer, seen[0].answer);
  }
  EXPECT_EQ(read_text(f.folder.path() / "sub-kept" / "a.json"), "{\n  \"a\": 1\n}\n");

  fs::remove(f.paths().data / "sub");
  fs::rename(f.folder.path() / "sub-kept", f.paths().data / "sub");
  EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  EXPECT_EQ(read_text(f.paths().data / "sub" / "a.json"), "{\n  \"a\": 2\n}\n");
}

TEST_F(QueuedWrites, AWriteThatThrowsIsTheFailureOfTheSavesThatAskedAndTheWriterGoesOn) {
  auto rid = load(f);
  const std::size_t big = 8 << 20;
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", std::string(big, 'x')}});
  {
    WriterGate gate(writer);
    start("plugin:store|save", {{"rid", rid}});
    start("plugin:store|save", {{"rid", rid}});
    // The copy of the values on the writer's thread runs out of memory.
    refused_allocation_bytes = big;
  }
  ASSERT_TRUE(answered(2));
  refused_allocation_bytes = SIZE_MAX;
  for (const auto& s : seen) EXPECT_EQ(s.answer, "error: Failed to save store: std::bad_alloc");
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  EXPECT_EQ(Json::parse(read_text(file))["a"].get<std::string>().size(), big);
}

TEST_F(QueuedWrites, AReloadReadsTheFileTheQueuedWritesLeftAndNothingOvertakesIt) {
  auto rid = load(f);
  {
    WriterGate gate(writer);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    start("plugin:store|save", {{"rid", rid}});
    start("plugin:store|reload", {{"rid", rid}});
    // Made after the reload: it must not be undone by it.
    start("plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
    start("plugin:store|get", {{"rid", rid}, {"key", "b"}});
    f.backend->fake_loop().run_pending();
    EXPECT_TRUE(seen.empty());
  }
  ASSERT_TRUE(answered(4));
  std::vector<std::string> answers;
  for (const auto& s : seen) answers.push_back(s.answer);
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "null", "[2,true]"}));
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value, Json::parse(R"([["a",1],["b",2]])"));
}

TEST(StoreWriter, RunsJobsOneAtATimeInOrderAndAnswersInOrder) {
  testing::FakeLoop loop;
  std::vector<int> ran;
  std::vector<int> answered;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    StoreWriter writer(loop);
    for (int i = 0; i < 20; ++i) {
      writer.run([&, i] {
        overlapped = overlapped || ++running > 1;
        std::this_thread::yield();
        ran.push_back(i);
        --running;
        return i % 3 == 0 ? make_error(fmt::format("job {}", i)) : ok_status();
      }, [&, i](const Status& outcome) {
        EXPECT_EQ(outcome.ok(), i % 3 != 0);
        answered.push_back(i);
      });
    }
    bool after_ran = false;
    writer.after([&] {
      after_ran = true;
      EXPECT_EQ(answered.size(), 20u);
    });
    EXPECT_FALSE(writer.idle());
    ASSERT_TRUE(loop.run_until([&] { return after_ran; }));
    EXPECT_TRUE(writer.idle());
    // Nothing outstanding: at once.
    bool at_once = false;
    writer.after([&] { at_once = true; });
    EXPECT_TRUE(at_once);

    // The end of the program waits for what is queued, though the loop no longer runs.
    writer.run([&] {
      ran.push_back(100);
      return ok_status();
    }, [](const Status&) {});
    writer.finish();
    EXPECT_EQ(ran.back(), 100);
  }
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  expected.push_back(100);
  EXPECT_EQ(ran, expected);
  expected.pop_back();
  EXPECT_EQ(answered, expected);
  EXPECT_FALSE(overlapped);
}

TEST(StoreWriter, AJobThatThrowsAnswersItsFailureAndTheJobsAfterItRun) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* error;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Failed to save store: std::bad_alloc"},
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "Failed to save store: disk on fire"},
      {"not an exception", [] { throw 7; }, "Failed to save store: an exception that is not a standard one"},
  };
  testing::FakeLoop loop;
  StoreWriter writer(loop);
  for (const auto& c : cases) {
    std::optional<Status> thrown, after;
    writer.run([&] () -> Status {
      c.raise();
      return ok_status();
    }, [&](const Status& outcome) { thrown = outcome; });
    writer.run([] { return ok_status(); }, [&](const Status& outcome) { after = outcome; });
    ASSERT_TRUE(loop.run_until([&] { return after.has_value(); })) << c.name;
    ASSERT_TRUE(thrown) << c.name;
    ASSERT_FALSE(thrown->ok()) << c.name;
    EXPECT_EQ(thrown->error(), c.error) << c.name;
    EXPECT_TRUE(after->ok()) << c.name;
    EXPECT_TRUE(writer.idle()) << c.name;
  }
}

TEST(StoreWriter, TheEndOfTheProgramWaitsForWritesAsLongAsTheyMoveBytesAndSaysWhatItDropped) {
  testing::LogCapture log;
  testing::FakeLoop loop;
  StoreWriter writer(loop);
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;  // 3: the second job has begun and stalls; 4: it may end
  auto at = [&](int wanted) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return step >= wanted; });
  };
  auto go = [&](int next) {
    {
      std::lock_guard lock(mutex);
      step = next;
    }
    changed.notify_all();
  };
  writer.run([&] {
    // Longer than the bound in all, never idle for as long: the end waits.
    for (int i = 0; i < 30; ++i) {
      write_progress::add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow disk
    }
    return ok_status();
  }, [](const Status&) {});
  EXPECT_TRUE(writer.finish(std::chrono::milliseconds(1000)));
  EXPECT_EQ(writer.unfinished(), 0u);
  EXPECT_EQ(log.count("[STORE] The store writes the program held are written"), 1);

  writer.run([&] {
    go(3);
    at(4);
    return ok_status();
  }, [](const Status&) {});
  at(3);
  // The program's every end, a normal one too, gives up on a write that stalls, and says so.
  EXPECT_FALSE(writer.finish(std::chrono::milliseconds(300)));
  EXPECT_EQ(writer.unfinished(), 1u);
  EXPECT_EQ(log.count("[STORE] Finishing the 1 store write(s) the program holds before it ends"), 2);
  EXPECT_EQ(log.count("[STORE] Ending with 1 store write(s) unwritten: no progress for 300ms"), 1);
  go(4);
  writer.finish();
  EXPECT_EQ(writer.unfinished(), 0u);
}

}  // namespace
}  // namespace qb
