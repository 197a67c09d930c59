#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtk/web/page_reloads.h"

namespace qb {
namespace {

using std::chrono::milliseconds;

struct End {
  long long at_ms;
  bool loaded;             // whether the page of the process that ended had loaded
  bool tried_again = false;  // the page given up was tried again before this end
};

struct Expected {
  bool reload;
  long long after_ms;
  bool give_up_now;
};

TEST(PageReloads, WaitsLongerWithEachEndAndRestsAPageThatCannotLiveUntilItIsTriedAgain) {
  struct Case {
    std::string name;
    std::vector<End> ends;
    std::vector<Expected> steps;  // what each end answers
  };
  constexpr bool kLoaded = true, kUnloaded = false;
  const std::vector<Case> cases = {
      {"one end: at once", {{5000, kLoaded}}, {{true, 0, false}}},
      {"ends a minute apart or more: each at once",
       {{0, kLoaded}, {60000, kLoaded}, {125000, kLoaded}},
       {{true, 0, false}, {true, 0, false}, {true, 0, false}}},
      {"each new process ends before its page loaded: waits double, the fifth gives up",
       {{0, kLoaded}, {100, kUnloaded}, {1200, kUnloaded}, {3300, kUnloaded}, {7400, kUnloaded}},
       {{true, 0, false},
        {true, 1000, false},
        {true, 2000, false},
        {true, 4000, false},
        {false, 60000, true}}},
      {"a page that never loads is given up however slowly its processes end",
       {{0, kUnloaded}, {70000, kUnloaded}, {140000, kUnloaded}, {210000, kUnloaded}, {280000, kUnloaded}},
       {{true, 0, false},
        {true, 0, false},
        {true, 0, false},
        {true, 0, false},
        {false, 60000, true}}},
      {"a page that loaded between ends begins the row again: never given up, the wait stops at 8 s",
       {{0, kLoaded}, {1000, kLoaded}, {3000, kLoaded}, {7000, kLoaded}, {12000, kLoaded}, {21000, kLoaded},
        {30000, kUnloaded}, {39000, kUnloaded}, {48000, kLoaded}},
       {{true, 0, false},
        {true, 1000, false},
        {true, 2000, false},
        {true, 4000, false},
        {true, 8000, false},
        {true, 8000, false},
        {true, 8000, false},
        {true, 8000, false},
        {true, 8000, false}}},
      {"ends that leave the minute no longer make the wait longer",
       {{0, kLoaded}, {1000, kLoaded}, {2000, kLoaded}, {61500, kLoaded}, {62000, kLoaded}},
       {{true, 0, false},
        {true, 1000, false},
        {true, 2000, false},
        {true, 1000, false},
        {true, 1000, false}}},
      {"given up stays given up, and gives up once",
       {{0, kUnloaded}, {10, kUnloaded}, {20, kUnloaded}, {30, kUnloaded}, {40, kUnloaded}, {200000, kLoaded},
        {400000, kUnloaded}},
       {{true, 0, false},
        {true, 1000, false},
        {true, 2000, false},
        {true, 4000, false},
        {false, 60000, true},
        {false, 0, false},
        {false, 0, false}}},
  };
  constexpr bool kTriedAgain = true;
  std::vector<End> loaded_every_8s;
  std::vector<Expected> reloaded_then_rests;
  for (int i = 0; i < PageReloads::kEndsToRest; ++i) {
    loaded_every_8s.push_back({i * 8000LL, kLoaded});
    reloaded_then_rests.push_back({true, std::min(i, 4) == 0 ? 0 : 1000LL << (std::min(i, 4) - 1), false});
  }
  reloaded_then_rests.back() = {false, 60000, true};
  loaded_every_8s.push_back({170000, kLoaded, kTriedAgain});
  reloaded_then_rests.push_back({true, 0, false});
  const std::vector<Case> rest_cases = {
      {"a page that loads and keeps dying rests at the twentieth end within ten minutes", loaded_every_8s,
       reloaded_then_rests},
      {"tried again, a page that still cannot load rests twice as long each time; a page that loaded counts anew",
       {{0, kUnloaded}, {10, kUnloaded}, {20, kUnloaded}, {30, kUnloaded}, {40, kUnloaded},
        {100000, kUnloaded, kTriedAgain}, {100010, kUnloaded}, {100020, kUnloaded}, {100030, kUnloaded},
        {100040, kUnloaded},
        {300000, kUnloaded, kTriedAgain}, {300010, kUnloaded}, {300020, kUnloaded}, {300030, kUnloaded},
        {300040, kUnloaded},
        {900000, kLoaded, kTriedAgain}, {900010, kUnloaded}, {900020, kUnloaded}, {900030, kUnloaded},
        {900040, kUnloaded}},
       {{true, 0, false}, {true, 1000, false}, {true, 2000, false}, {true, 4000, false}, {false, 60000, true},
        {true, 0, false}, {true, 1000, false}, {true, 2000, false}, {true, 4000, false}, {false, 120000, true},
        {true, 0, false}, {true, 1000, false}, {true, 2000, false}, {true, 4000, false}, {false, 240000, true},
        {true, 0, false}, {true, 1000, false}, {true, 2000, false}, {true, 4000, false}, {false, 60000, true}}},
  };
  std::vector<Case> all = cases;
  all.insert(all.end(), rest_cases.begin(), rest_cases.end());
  for (const auto& c : all) {
    PageReloads reloads;
    ASSERT_EQ(c.ends.size(), c.steps.size()) << c.name;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      if (c.ends[i].tried_again) {
        EXPECT_TRUE(reloads.try_again()) << c.name << ", before end " << i + 1;
      }
      PageReloadStep step = reloads.ended(milliseconds{c.ends[i].at_ms}, c.ends[i].loaded);
      const Expected& want = c.steps[i];
      EXPECT_EQ(step.reload, want.reload) << c.name << ", end " << i + 1;
      EXPECT_EQ(step.after.count(), want.after_ms) << c.name << ", end " << i + 1;
      EXPECT_EQ(step.give_up_now, want.give_up_now) << c.name << ", end " << i + 1;
    }
    EXPECT_EQ(reloads.given_up(), !c.steps.back().reload) << c.name;
  }
}

}  // namespace
}  // namespace qb
