#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "fake_backend.h"
#include "quitting.h"
#include "window_state.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1024 * 1024;

// An exit request as the application hands it over, with its hold counted.
struct QuitFixture : testing::AppFixture {
  int holds = 0;
  int releases = 0;

  explicit QuitFixture(bool page_listens = true) {
    if (page_listens) app->events().listen("main", kQuitRequestedEvent);
  }

  void request_exit() {
    RunEvent event{RunEvent::Kind::ExitRequested, 0};
    event.hold_exit = [this]() -> std::function<void()> {
      ++holds;
      return [this] { ++releases; };
    };
    handle_exit_request(*app, event);
  }

  void page_says(std::uint64_t size) {
    ASSERT_TRUE(quit_pending_writes(*app, size).ok());
    backend->fake_loop().run_pending();
  }
};

TEST(Quit, SavesTheWindowStateAndWaitsUntilThePageSaysItsWritesAreDone) {
  LogCapture log;
  QuitFixture f;
  f.request_exit();
  EXPECT_THAT(f.backend->window_state->saves, ElementsAre(state_flags::kAll));
  ASSERT_EQ(f.holds, 1);
  EXPECT_EQ(f.received_events().size(), 1u);
  EXPECT_EQ(f.received_events()[0].first, kQuitRequestedEvent);

  f.page_says(50 * kMiB);
  EXPECT_EQ(f.releases, 0);
  EXPECT_EQ(log.count(fmt::format("[QUIT] Waiting up to {}ms for {} bytes of store writes (store files of 0 bytes)",
                                  write_bound(50 * kMiB, 0).count(), 50 * kMiB)),
            1);
  f.page_says(0);
  EXPECT_EQ(f.releases, 1);
  // The bounds armed before are spent: they end nothing and say nothing.
  f.backend->fake_loop().run_delayed();
  EXPECT_EQ(f.releases, 1);
  for (const auto& line : log.messages()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Ending without")));
}

TEST(Quit, EndsWhenTheBoundPassesAndSaysWhich) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> answers;
    std::string line;
  } cases[] = {
      {"no answer", {}, "the page did not answer the quit request within 3000ms"},
      {"writes that do not end", {2 * kMiB}, fmt::format("the page's store writes did not finish within {}ms",
                                                         write_bound(2 * kMiB, 0).count())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    QuitFixture f;
    f.request_exit();
    for (auto size : c.answers) f.page_says(size);
    EXPECT_EQ(f.releases, 0);
    f.backend->fake_loop().run_delayed();
    EXPECT_EQ(f.releases, 1);
    bool logged = false;
    for (const auto& line : log.lines())
      logged = logged || (line.level == log::Level::Error && line.message.find(c.line) != std::string::npos);
    EXPECT_TRUE(logged) << ::testing::PrintToString(log.messages());
    // A late answer changes nothing.
    f.page_says(0);
    EXPECT_EQ(f.releases, 1);
  }
}

TEST(Quit, HoldsNothingWithoutAPageThatListens) {
  LogCapture log;
  QuitFixture f(/*page_listens=*/false);
  f.request_exit();
  EXPECT_EQ(f.holds, 0);
  EXPECT_THAT(f.backend->window_state->saves, ElementsAre(state_flags::kAll));
  EXPECT_EQ(log.count("[QUIT] No page listens for the quit request: nothing to wait for"), 1);
  // An answer outside a quit is harmless.
  f.page_says(0);
  EXPECT_EQ(f.releases, 0);
}

TEST(Quit, TheLoopEndsOnceEveryHoldIsReleasedAndALaterRequestChangesNothing) {
  LogCapture log;
  auto backend = std::make_shared<testing::FakeBackend>();
  auto app = AppBuilder().build(testing::test_context(), backend, AppPaths{});
  int requests = 0;
  std::function<void()> release;
  app->run([&](App&, const RunEvent& event) {
    if (event.kind != RunEvent::Kind::ExitRequested) return;
    ++requests;
    release = event.hold_exit();
  });
  app->exit(3);
  backend->fake_loop().run_pending();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(backend->fake_loop().quit_requested());

  app->exit(0);
  backend->fake_loop().run_pending();
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(log.count("[APP] Exit requested again while the program is ending"), 1);
  EXPECT_FALSE(backend->fake_loop().quit_requested());

  release();
  EXPECT_TRUE(backend->fake_loop().quit_requested());
  EXPECT_EQ(backend->fake_loop().exit_code(), 3);
}

TEST(Quit, TheWriteBoundGrowsWithWhatIsWrittenAndWhatTheSavesRewrite) {
  QuitBounds bounds;
  struct Case {
    std::uint64_t pending, stored;
    milliseconds bound;
  } cases[] = {
      {1, 0, bounds.base + bounds.per_mib},
      {kMiB, 0, bounds.base + bounds.per_mib},
      {kMiB + 1, 0, bounds.base + 2 * bounds.per_mib},
      {50 * kMiB, 50 * kMiB, bounds.base + 100 * bounds.per_mib},
  };
  for (const auto& c : cases) EXPECT_EQ(write_bound(c.pending, c.stored), c.bound) << c.pending << " " << c.stored;
}

}  // namespace
}  // namespace qb
