#include <atomic>
#include <cctype>
#include <thread>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/fs.h"
#include "bridge/percent_decoding.h"
#include "ground/private_files.h"
#include "commands/scope.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::read_text;
using testing::ServiceFixture;
using testing::shown;
using testing::write_text;

TEST(FileService, WritesAdmittedPathsOnlyWithTheBodyAsItIs) {
  ServiceFixture f;
  std::filesystem::path picture = f.folder.path() / "mes images" / "clipé 1.png";
  std::filesystem::create_directories(picture.parent_path());
  ASSERT_TRUE(file_scope(*f.app)->admit(picture).ok());
  // As the page's encodeURIComponent sends it.
  std::string encoded;
  for (unsigned char c : picture.string()) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) encoded += static_cast<char>(c);
    else encoded += fmt::format("%{:02X}", c);
  }

  std::string bytes("\x89PNG\0\xff\x00 tail", 12);
  EXPECT_EQ(shown(f.call_raw("plugin:fs|write_file", bytes, {{"path", encoded}})), "null");
  EXPECT_EQ(read_text(picture), bytes);
  // A second write replaces the content; append adds to it.
  EXPECT_EQ(shown(f.call_raw("plugin:fs|write_file", "new", {{"path", encoded}})), "null");
  EXPECT_EQ(shown(f.call_raw("plugin:fs|write_file", "+more", {{"path", encoded}, {"options", R"({"append":true})"}})), "null");
  EXPECT_EQ(read_text(picture), "new+more");
  EXPECT_EQ(f.call_raw("plugin:fs|write_file", "x", {{"path", encoded}, {"options", R"({"createNew":true})"}}).kind,
            Answer::Kind::Error);
  EXPECT_EQ(read_text(picture), "new+more");
}

TEST(FileService, AFileTheUserSavesFollowsTheUmaskOfTheStartNotThePrograms) {
  ServiceFixture f;
  mode_t before = ::umask(077);  // the program's own, as at start
  struct Case {
    const char* what;
    mode_t existing;  // 0: no file yet
    mode_t mode;
  } cases[] = {{"a new file", 0, 0644 & ~starting_umask()}, {"an existing file keeps its mode", 0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path picture = f.folder.path() / fmt::format("saved-{:o}.png", c.existing);
    if (c.existing) {
      write_text(picture, "old");
      ::chmod(picture.c_str(), c.existing);
    }
    ASSERT_TRUE(file_scope(*f.app)->admit(picture).ok());
    EXPECT_EQ(shown(f.call_raw("plugin:fs|write_file", "png", {{"path", picture.string()}})), "null");
    struct stat st {};
    ASSERT_EQ(::stat(picture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  ::umask(before);
}

TEST(FileService, RefusesWhatItMayNotWriteAndWritesNothing) {
  ServiceFixture f;
  std::filesystem::path admitted = f.folder.path() / "chosen.png";
  ASSERT_TRUE(file_scope(*f.app)->admit(admitted).ok());
  std::string outside = (f.folder.path() / "other.png").string();
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::string error;
  } cases[] = {
      {"a path never admitted", {{"path", outside}}, "forbidden path: " + outside},
      {"no path", {}, "missing file path"},
      {"a malformed encoding", {{"path", "%2Ftmp%2"}},
       "invalid args `path` for command `plugin:fs|write_file`: expected a percent-encoded path"},
      {"bytes that are no UTF-8", {{"path", "%2Ftmp%2F%FF.png"}},
       "invalid args `path` for command `plugin:fs|write_file`: expected a percent-encoded path"},
      {"options that are no object", {{"path", admitted.string()}, {"options", "[1]"}},
       "invalid args `options` for command `plugin:fs|write_file`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = f.call_raw("plugin:fs|write_file", "bytes", c.headers);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.error, c.error);
  }
  // The content must come as raw bytes, never as JSON.
  EXPECT_EQ(f.call("plugin:fs|write_file", {{"path", admitted.string()}}).error,
            "unexpected invoke body: the file's content must be sent as raw bytes");
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(admitted));
}

TEST(FileService, ALinkSwappedInAfterTheChoiceIsNotWrittenThrough) {
  namespace fs = std::filesystem;
  ServiceFixture f;
  const fs::path chosen_dir = f.folder.path() / "pictures";
  const fs::path outside = f.folder.path() / "outside";
  fs::create_directories(chosen_dir);
  testing::write_text(outside / "victim.png", "precious");
  const fs::path chosen = chosen_dir / "a.png";
  ASSERT_TRUE(file_scope(*f.app)->admit(chosen).ok());

  // The chosen name turns into a link to another file.
  fs::create_symlink(outside / "victim.png", chosen);
  Answer through_link = f.call_raw("plugin:fs|write_file", "bytes", {{"path", chosen.string()}});
  EXPECT_EQ(through_link.kind, Answer::Kind::Error);
  EXPECT_NE(through_link.error.find("failed to open file at path: " + chosen.string()), std::string::npos)
      << through_link.error;
  fs::remove(chosen);

  // The chosen folder turns into a link to another folder.
  fs::rename(chosen_dir, f.folder.path() / "moved");
  fs::create_symlink(outside, chosen_dir);
  std::filesystem::copy_file(outside / "victim.png", outside / "a.png");
  EXPECT_EQ(f.call_raw("plugin:fs|write_file", "bytes", {{"path", chosen.string()}}).error,
            "forbidden path: " + chosen.string());
  EXPECT_EQ(read_text(outside / "a.png"), "precious");
  fs::remove(chosen_dir);
  fs::rename(f.folder.path() / "moved", chosen_dir);

  // Swapped back and forth while writes go on: each write lands in the chosen file or fails.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path link = chosen_dir / ".swap";
    while (!stop) {
      std::error_code ec;
      fs::create_symlink(outside / "victim.png", link, ec);
      fs::rename(link, chosen, ec);
      testing::write_text(chosen_dir / ".plain", "");
      fs::rename(chosen_dir / ".plain", chosen, ec);
    }
  });
  // On a busy machine the swapper can win every one of the first tries: go on until one write lands.
  int written = 0;
  for (int i = 0; i < 300 || (written == 0 && i < 100000); ++i) {
    if (f.call_raw("plugin:fs|write_file", "bytes", {{"path", chosen.string()}}).kind != Answer::Kind::Error) ++written;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read_text(outside / "victim.png"), "precious");
  EXPECT_GT(written, 0);
}

TEST(PercentDecoding, DecodesWhatEncodeUriComponentMakes) {
  struct Case {
    const char* encoded;
    std::optional<std::string> decoded;
  } cases[] = {
      {"%2Fhome%2Fa%20b%2Fx.png", "/home/a b/x.png"},
      {"%2Ftmp%2F%E2%9C%93.png", "/tmp/\xE2\x9C\x93.png"},
      {"plain-name_(1).png", "plain-name_(1).png"},
      {"%2f", "/"},
      {"%", std::nullopt},
      {"%G0", std::nullopt},
      {"%C3", std::nullopt},           // a cut multi-byte character
      {"%C0%AF", std::nullopt},        // an overlong "/"
      {"%ED%A0%80", std::nullopt},     // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(percent_decode_utf8(c.encoded), c.decoded);
  }
}

}  // namespace
}  // namespace qb
