#include "gtk/web/free_memory_schedule.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using std::chrono::milliseconds;

struct Case {
  const char* what;
  int quiet_ms;
  int since_return_ms;
  bool return_now;
  bool keep_waiting;
  int wait_ms;
};

TEST(FreeMemorySchedule, ReturnsOnceQuietAndNowAndThenWhileBusy) {
  const FreeMemorySchedule schedule;
  const Case cases[] = {
      {"a burst that has been quiet long enough ends in a return", 3000, 100, true, false, 0},
      {"quiet for longer than that too", 60000, 60000, true, false, 0},
      {"a burst still under way waits out the rest of the quiet time", 1000, 5000, false, true, 2000},
      {"the last call a moment before the end", 2999, 29999, false, true, 1},
      {"a burst that goes on gives memory back while it goes on", 0, 30000, true, true, 3000},
      {"and keeps waiting for its end after that", 500, 45000, true, true, 2500},
  };
  for (const auto& c : cases) {
    auto step = schedule.at_timer(milliseconds(c.quiet_ms), milliseconds(c.since_return_ms));
    EXPECT_EQ(step.return_now, c.return_now) << c.what;
    EXPECT_EQ(step.keep_waiting, c.keep_waiting) << c.what;
    if (c.keep_waiting) {
      EXPECT_EQ(step.wait, milliseconds(c.wait_ms)) << c.what;
    }
  }
}

}  // namespace
}  // namespace qb
