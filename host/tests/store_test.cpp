// The store's values and its folder: what a save keeps for the next run, the paths a load refuses,
// the defaults a load brings, and a store whose file turns unreadable under it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

TEST(StoreService, DefaultsCanOverrideTheFileAndAutoSaveWritesEveryChange) {
  ServiceFixture f;
  write_text(f.paths().data / "a.json", R"({"x": 1, "y": 2})");
  auto rid = load(f, "a.json", {{"defaults", {{"x", 10}}}, {"overrideDefaults", true}, {"autoSave", 100}});
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value, Json::parse(R"([["x",10],["y",2]])"));
  f.call("plugin:store|set", {{"rid", rid}, {"key", "z"}, {"value", 3}});
  EXPECT_EQ(Json::parse(read_text(f.paths().data / "a.json")), Json::parse(R"({"x":10,"y":2,"z":3})"));
}

}  // namespace
}  // namespace qb
