// The link launcher (host/launcher/link_launcher.c) as the desktop starts it: copied into a folder
// with a stand-in program beside it (or in bin/ of a prefix) that prints the command line and the
// environment variable it was given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes each argument ended by a zero, then "set:" and the variable's value, or "unset".
constexpr char kStandIn[] =
    "#!/bin/sh\n"
    "exec > \"$QUILLBOX_TEST_OUT\"\n"
    "printf '%s\\0' \"$0\" \"$@\"\n"
    "if [ -n \"${QUILLBOX_LINK_ARGS+x}\" ]; then printf 'set:%s' \"$QUILLBOX_LINK_ARGS\"; else printf unset; fi\n";

struct Ran {
  int status = -1;
  std::vector<std::string> args;
  std::string variable;
  std::string error;
};

struct LinkLauncher : ::testing::Test {
  // Installs the launcher at `launcher` (relative to the folder) and, unless empty, the stand-in at `program`.
  fs::path install(const std::string& launcher, const std::string& program) {
    fs::path at = folder.path() / launcher;
    fs::create_directories(at.parent_path());
    fs::copy_file(QUILLBOX_LINK_LAUNCHER, at);
    if (!program.empty()) {
      testing::write_text(folder.path() / program, kStandIn);
      fs::permissions(folder.path() / program, fs::perms::owner_all);
    }
    return at;
  }

  // Runs the launcher with only PATH and `env` in its environment; the stand-in writes to `out`.
  Ran run(const fs::path& launcher, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    fs::remove(out());
    std::vector<char*> argv = {const_cast<char*>(launcher.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries = {"PATH=/usr/bin:/bin", "QUILLBOX_TEST_OUT=" + out().string()};
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    Ran ran;
    gchar* err = nullptr;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err, &ran.status,
                      &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return ran;
    }
    ran.error = err ? err : "";
    g_free(err);
    if (!fs::exists(out())) return ran;
    const std::string all = testing::read_text(out());
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\0', at);
      if (end == std::string::npos) {
        ran.variable = all.substr(at);
        break;
      }
      ran.args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return ran;
  }

  fs::path out() const { return folder.path() / "out"; }

  testing::TempFolder folder;
};

// What the program is given: the arguments that are not links, and every link whole, in order, in
// the variable, whatever bytes it holds; a variable of the name from outside is replaced or dropped.
TEST_F(LinkLauncher, HandsTheLinksOverInTheEnvironmentAndTheRestOnTheCommandLine) {
  fs::path launcher = install("build/quillbox-link", "build/quillbox");
  const std::string program = fs::canonical(folder.path() / "build/quillbox").string();
  const std::string callback = "quillbox://auth/callback#access_token=SECRET&refresh_token=SECRET";
  const std::string odd = "QuillBox:a,b:c?q\nd#e";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> passed;
    std::string variable;
  };
  const Case cases[] = {
      {{}, {}, {program}, "unset"},
      {{}, {"QUILLBOX_LINK_ARGS=4:abcd,"}, {program}, "unset"},
      {{callback}, {"QUILLBOX_LINK_ARGS=4:abcd,"}, {program}, "set:" + std::to_string(callback.size()) + ":" + callback + ","},
      {{"--flag", odd, "https://example.com/?q=kept", "quillbox:", "quillbox:?"},
       {},
       {program, "--flag", "https://example.com/?q=kept"},
       "set:" + std::to_string(odd.size()) + ":" + odd + ",9:quillbox:,10:quillbox:?,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    SCOPED_TRACE(c.env.empty() ? "" : c.env[0]);
    Ran ran = run(launcher, c.args, c.env);
    EXPECT_TRUE(g_spawn_check_wait_status(ran.status, nullptr)) << ran.error;
    EXPECT_EQ(ran.args, c.passed);
    EXPECT_EQ(ran.variable, c.variable);
  }
}

// A link of nearly the longest argument arrives whole; more than one variable can hold fails plainly.
TEST_F(LinkLauncher, TakesALongLinkWholeAndRefusesMoreThanTheVariableHolds) {
  fs::path launcher = install("quillbox-link", "quillbox");
  const std::string link = "quillbox://auth/callback#" + std::string(100 * 1024, 't');
  Ran ran = run(launcher, {link});
  EXPECT_TRUE(g_spawn_check_wait_status(ran.status, nullptr)) << ran.error;
  EXPECT_EQ(ran.variable, "set:" + std::to_string(link.size()) + ":" + link + ",");

  Ran two = run(launcher, {link, link});
  EXPECT_FALSE(g_spawn_check_wait_status(two.status, nullptr));
  EXPECT_THAT(two.error, HasSubstr("quillbox-link: cannot run"));
  EXPECT_THAT(two.error, HasSubstr("Argument list too long"));
}

// Installed as PREFIX/lib/quillbox/quillbox-link it runs PREFIX/bin/quillbox; with no program at
// either place it says so and fails, never running one found on the PATH.
TEST_F(LinkLauncher, RunsTheProgramOfItsPrefixOrFailsClearly) {
  fs::path installed = install("usr/lib/quillbox/quillbox-link", "usr/bin/quillbox");
  Ran ran = run(installed, {"quillbox://auth/x#t"});
  EXPECT_TRUE(g_spawn_check_wait_status(ran.status, nullptr)) << ran.error;
  EXPECT_THAT(ran.args, ElementsAre(fs::canonical(folder.path() / "usr/bin/quillbox").string()));

  fs::path alone = install("alone/quillbox-link", "");
  install("bin/quillbox-unused", "bin/quillbox");  // a program on the PATH given below
  Ran missing = run(alone, {"quillbox://auth/x#t"}, {"PATH=" + (folder.path() / "bin").string()});
  EXPECT_FALSE(g_spawn_check_wait_status(missing.status, nullptr));
  EXPECT_EQ(WEXITSTATUS(missing.status), 1);
  EXPECT_THAT(missing.error, HasSubstr("quillbox-link: no program at " + fs::canonical(folder.path() / "alone").string()));
  EXPECT_TRUE(missing.args.empty());
}

}  // namespace
}  // namespace qb
