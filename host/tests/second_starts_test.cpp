#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "testing/fake_backend.h"
#include "handlers.h"
#include "second_starts.h"
#include "app_builder.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

struct Gate {
  milliseconds clock{0};
  SecondStartGate gate{[this] { return clock; }};
};

TEST(SecondStartGate, TakesABurstOfLinksThenGoesOnAtTheRate) {
  Gate g;
  int admitted = 0;
  for (int i = 0; i < 1000; ++i) admitted += g.gate.admit(1).admitted;
  EXPECT_EQ(admitted, static_cast<int>(SecondStartGate::kLinkBurst));

  // One link's worth comes back in 1 / kLinksPerSecond seconds.
  g.clock += milliseconds(static_cast<long long>(1000 / SecondStartGate::kLinksPerSecond) - 1);
  EXPECT_FALSE(g.gate.admit(1).admitted);
  g.clock += milliseconds(1);
  EXPECT_TRUE(g.gate.admit(1).admitted);
  EXPECT_FALSE(g.gate.admit(1).admitted);

  // After a quiet time the whole burst is there again, and no more.
  g.clock += std::chrono::hours(1);
  admitted = 0;
  for (int i = 0; i < 1000; ++i) admitted += g.gate.admit(1).admitted;
  EXPECT_EQ(admitted, static_cast<int>(SecondStartGate::kLinkBurst));
}

TEST(SecondStartGate, WeighsAStartByItsLinksAndCountsWhatItRefused) {
  struct Case {
    std::size_t links;
    bool admitted;
    bool flood_begins;
  } cases[] = {
      {300, true, false},  // one start's few hundred links pass whole
      {0, true, false},    // a start without links counts as one
      {150, false, true},  // more than is left: refused whole, and a flood begins
      {1, true, false},
      {99, false, false},
      {98, true, false},
      {1, false, false},
  };
  Gate g;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links);
    auto decision = g.gate.admit(c.links);
    EXPECT_EQ(decision.admitted, c.admitted);
    EXPECT_EQ(decision.flood_begins, c.flood_begins);
  }
  auto refused = g.gate.take_refused();
  EXPECT_EQ(refused.starts, 3u);
  EXPECT_EQ(refused.links, 250u);
  // Counting begins anew within the same flood.
  EXPECT_FALSE(g.gate.admit(5).flood_begins);
  EXPECT_EQ(g.gate.take_refused().links, 5u);

  // Over once a few links are there again and none was refused for a while; then a refusal begins another.
  EXPECT_FALSE(g.gate.end_flood_if_calm());
  g.clock += SecondStartGate::kCalmAfter;
  EXPECT_FALSE(g.gate.admit(5).admitted);
  g.clock += SecondStartGate::kCalmAfter - milliseconds(1);
  EXPECT_FALSE(g.gate.end_flood_if_calm());
  g.clock += milliseconds(1);
  EXPECT_TRUE(g.gate.end_flood_if_calm());
  EXPECT_TRUE(g.gate.admit(100).flood_begins);
}

TEST(SecondStartGate, TakesTheFirstBurstOfLinksOfAStartThatBringsMore) {
  struct Case {
    std::size_t links;
    bool admitted;
    std::size_t taken;
  };
  struct Run {
    const char* what;
    std::vector<Case> starts;
  } runs[] = {
      {"at a full burst", {{1000, true, 400}, {1, false, 0}}},
      {"after another start", {{10, true, 10}, {1000, false, 0}, {390, true, 390}}},
      {"exactly the burst", {{400, true, 400}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    Gate g;
    for (const auto& c : run.starts) {
      SCOPED_TRACE(c.links);
      auto decision = g.gate.admit(c.links);
      EXPECT_EQ(decision.admitted, c.admitted);
      EXPECT_EQ(decision.links_taken, c.taken);
    }
  }
}

TEST(SecondStartGate, BringsTheWindowToTheFrontAtMostOnceAWhile) {
  struct Case {
    long long at_ms;
    bool raise;
  } cases[] = {{0, true}, {10, false}, {249, false}, {250, true}, {300, false}, {1000, true}, {900, true}};
  Gate g;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_ms);
    g.clock = milliseconds(c.at_ms);  // the last: a clock that went back is no recent bringing
    EXPECT_EQ(g.gate.admit(1).raise, c.raise);
  }
}

TEST(SecondStartGate, BringsNoWindowToTheFrontWhileAFloodLastsAndAWhileAfter) {
  Gate g;
  while (g.gate.admit(1).admitted) {
  }
  g.clock += std::chrono::seconds(2);  // a few links' worth back
  auto during = g.gate.admit(1);
  EXPECT_TRUE(during.admitted);
  EXPECT_FALSE(during.raise);
  g.clock += SecondStartGate::kNoRaiseAfterFlood - std::chrono::seconds(2);
  auto after = g.gate.admit(1);
  EXPECT_TRUE(after.admitted);
  EXPECT_TRUE(after.raise);
}

struct FloodFixture : testing::AppFixture {
  milliseconds clock{0};
  FloodFixture() : AppFixture(AppBuilder(), true) {
    app->manage(std::make_shared<SecondStartGate>([this] { return clock; }));
    app->events().listen("main", "deep-link");
    backend->deep_links->on_open_url([this](const std::string& payload) { handle_open_url(*app, payload); });
  }
  std::size_t links_sent() const {
    std::size_t n = 0;
    for (const auto& [event, payload] : received_events()) n += event == "deep-link";
    return n;
  }
};

TEST(SecondStartFlood, AStartWithMoreLinksThanTakenAtOnceHandsOverTheFirstAndSaysSo) {
  LogCapture log;
  FloodFixture f;
  std::vector<std::string> args{"quillbox", "--flag"};
  for (int i = 0; i < 1000; ++i) args.push_back("quillbox://open/" + std::to_string(i));
  auto answer = handle_second_instance(*f.app, args, "/");
  EXPECT_EQ(answer.kind, StartAnswer::Kind::Taken);
  EXPECT_EQ(answer.note, "Quillbox took the first 400 of the 1000 links of this start");
  ASSERT_EQ(f.links_sent(), 400u);
  EXPECT_EQ(f.received_events().front().second, "quillbox://open/0");
  EXPECT_EQ(f.received_events().back().second, "quillbox://open/399");
  EXPECT_EQ(log.count("[SINGLE_INSTANCE] A later start brought 1000 links: the first 400 are taken"), 1);
  EXPECT_EQ(log.count("[SINGLE_INSTANCE] More starts came than are taken at once: their links are refused for now"), 0);
  // A start of a few links is taken whole, and nothing is said.
  f.clock += std::chrono::seconds(10);
  auto few = handle_second_instance(*f.app, {"quillbox", "quillbox://open/again"}, "/");
  EXPECT_EQ(few.kind, StartAnswer::Kind::Taken);
  EXPECT_EQ(few.note, "");
}

TEST(SecondStartFlood, IsHandedOverInBoundedWorkAndAFewLogLinesAndALaterLinkStillArrives) {
  LogCapture log;
  FloodFixture f;
  constexpr int kFlood = 10000;
  std::size_t refused = 0;
  for (int i = 0; i < kFlood; ++i) {
    auto answer = handle_second_instance(
        *f.app, {"quillbox", "quillbox://auth/callback#access_token=FORGED&state=" + std::to_string(i)}, "/");
    if (answer.kind == StartAnswer::Kind::Refused) {
      ++refused;
      EXPECT_EQ(answer.note, "more starts came at once than it takes; start it again in a few seconds");
    }
  }

  const auto burst = static_cast<std::size_t>(SecondStartGate::kLinkBurst);
  EXPECT_EQ(f.links_sent(), burst);
  // Each refused start is told so where it was made.
  EXPECT_EQ(refused, kFlood - burst);
  // All in one moment: the window was brought to the front once.
  EXPECT_EQ(f.window->calls(), (std::vector<std::string>{"unminimize", "set_focus", "show", "set_always_on_top(true)"}));
  // Two lines per start taken, one for the refused ones now and one with their count later; the
  // flood's own share of the log does not grow with it.
  const std::string received = "[DEEP_LINK] Received deep link URLs: 1 link(s): [\"quillbox://auth/callback\"]";
  EXPECT_EQ(log.count("App already running. Bringing main window to front."), static_cast<int>(burst));
  EXPECT_EQ(log.count(received), static_cast<int>(burst));
  EXPECT_EQ(log.count("[SINGLE_INSTANCE] More starts came than are taken at once: their links are refused for now"), 1);
  f.backend->fake_loop().run_delayed();
  EXPECT_EQ(log.count("[SINGLE_INSTANCE] Refused " + std::to_string(kFlood - burst) + " later start(s) with " +
                      std::to_string(kFlood - burst) + " link(s) in 5 s"),
            1);
  // No link is there to take yet: the flood is not over, and nothing more is logged until it is.
  const std::string calm = "[SINGLE_INSTANCE] The starts have calmed: their links are taken again";
  EXPECT_EQ(log.count(calm), 0);
  f.clock += SecondStartGate::kRefusalsLoggedAfter;
  const auto lines = log.lines().size();
  f.backend->fake_loop().run_delayed();
  EXPECT_EQ(log.count(calm), 1);
  EXPECT_EQ(log.lines().size(), lines + 1);
  for (const auto& line : log.messages()) EXPECT_THAT(line, Not(HasSubstr("FORGED")));

  // The user's own link, after the flood.
  handle_second_instance(*f.app, {"quillbox", "quillbox://auth/callback#access_token=REAL"}, "/");
  ASSERT_EQ(f.links_sent(), burst + 1);
  EXPECT_EQ(f.received_events().back().second, "quillbox://auth/callback#access_token=REAL");
}

}  // namespace
}  // namespace qb
