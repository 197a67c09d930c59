#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ground/launch_arguments.h"
#include "ground/own_environment.h"

namespace qb {
namespace {

using ::testing::ElementsAre;

// Arguments in writable memory laid end to end, as the kernel lays out a process's command line.
struct CommandLine {
  explicit CommandLine(const std::vector<std::string>& args) {
    for (const auto& arg : args) memory.insert(memory.end(), arg.begin(), arg.end()), memory.push_back('\0');
    for (std::size_t at = 0; at < memory.size(); at += std::strlen(&memory[at]) + 1) argv.push_back(&memory[at]);
  }
  // What /proc/<pid>/cmdline shows: the whole area, zeros included.
  std::string shown() const { return {memory.begin(), memory.end()}; }
  int argc() const { return static_cast<int>(argv.size()); }

  std::vector<char> memory;
  std::vector<char*> argv;
};

struct LaunchArguments : ::testing::Test {
  void TearDown() override { launch_arguments::forget_for_tests(); }
};

TEST_F(LaunchArguments, ClearsEveryLinksQueryAndFragmentInPlaceAndKeepsTheCopies) {
  const std::vector<std::string> args = {
      "/usr/bin/quillbox",
      "quillbox://auth/callback#access_token=SECRET&refresh_token=SECRET",
      "QuillBox://auth/jwt?token=SECRET",
      "--flag?SECRET-not-a-link",
      "https://example.com/?q=kept",
      "quillbox:",
  };
  CommandLine line(args);
  launch_arguments::take(line.argc(), line.argv.data(), environ);
  // The program takes them again in `main`, where no early function ran: the copies stay the first.
  launch_arguments::take(line.argc(), line.argv.data(), environ);

  EXPECT_EQ(line.shown().find("SECRET&"), std::string::npos);
  EXPECT_EQ(line.shown().find("token=SECRET"), std::string::npos);
  EXPECT_EQ(line.shown().size(), line.memory.size());
  EXPECT_THAT(std::vector<std::string>(line.argv.begin(), line.argv.end()),
              ElementsAre("/usr/bin/quillbox", "quillbox://auth/callback", "QuillBox://auth/jwt", "--flag?SECRET-not-a-link",
                          "https://example.com/?q=kept", "quillbox:"));
  EXPECT_EQ(launch_arguments::remaining(line.argc(), line.argv.data()), args);
}

TEST_F(LaunchArguments, AnswersTheArgumentsGtkLeftInTheirOrder) {
  CommandLine line({"quillbox", "--display=:9", "quillbox://auth/callback#access_token=SECRET", "--sync"});
  launch_arguments::take(line.argc(), line.argv.data(), environ);
  // GTK takes its options out of argv and moves the rest up.
  std::vector<char*> left = {line.argv[0], line.argv[2], line.argv[3]};
  EXPECT_THAT(launch_arguments::remaining(static_cast<int>(left.size()), left.data()),
              ElementsAre("quillbox", "quillbox://auth/callback#access_token=SECRET", "--sync"));
}

// The links the launcher handed over in the environment follow the command line's arguments, and the
// variable is gone before anything can start a program; a value the launcher did not write gives none.
TEST_F(LaunchArguments, TakesTheLauncherLinksOutOfTheEnvironment) {
  const std::string newline_link = "quillbox://auth/x?a=1,2:3\n#f";
  struct Case {
    std::string value;
    std::vector<std::string> handed;
  };
  const Case cases[] = {
      {"", {}},
      {"44:quillbox://auth/callback#access_token=SECRET,", {"quillbox://auth/callback#access_token=SECRET"}},
      {"9:quillbox:," + std::to_string(newline_link.size()) + ":" + newline_link + ",0:,", {"quillbox:", newline_link, ""}},
      {"44:quillbox://auth/callback#access_token=SECRET", {}},  // no closing comma
      {"45:quillbox://auth/callback#access_token=SECRET,", {}},  // longer than what follows
      {"9:quillbox:,x", {}},
      {"-1:,", {}},
      {"99999999999999999999999:,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv(kLinkArgumentsVariable, c.value.c_str(), 1);
    CommandLine line({"quillbox", "--flag"});
    launch_arguments::take(line.argc(), line.argv.data(), environ);
    EXPECT_EQ(std::getenv(kLinkArgumentsVariable), nullptr);
    std::vector<std::string> expected = {"quillbox", "--flag"};
    expected.insert(expected.end(), c.handed.begin(), c.handed.end());
    EXPECT_EQ(launch_arguments::remaining(line.argc(), line.argv.data()), expected);
    launch_arguments::forget_for_tests();
  }
}

}  // namespace
}  // namespace qb
