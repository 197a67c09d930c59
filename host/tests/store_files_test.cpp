// The store files on disk: the text a save writes, a file that holds no store kept and never
// overwritten, setting such a file aside, and links and nesting that are not followed.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qb {
namespace {

using testing::files_in;
using testing::kFile;
using testing::load;
using testing::read_text;
using testing::ServiceFixture;
using testing::shown;
using testing::write_text;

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

TEST(StoreService, AFileNestedPastTheLimitIsUnreadable) {
  ServiceFixture f;
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  write_text(f.paths().data / kFile, deep);
  Answer answer = f.call("plugin:store|load", {{"path", kFile}});
  ASSERT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_NE(answer.error.find("cannot be read (nested deeper than 512 levels)"), std::string::npos) << answer.error;
  EXPECT_EQ(read_text(f.paths().data / kFile), deep);
}

}  // namespace
}  // namespace qb
