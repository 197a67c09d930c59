#include <gtest/gtest.h>

#include "clipboard/hand_over_wait.h"

namespace qb {
namespace {

using std::chrono::milliseconds;
using hand_over::Step;

// The wait for a clipboard manager at the end: a slow one that keeps showing signs is waited for, past
// any one fixed bound; one that shows nothing for the stall bound, or is still at it at the cap, is not.
TEST(HandOverWait, GoesOnWhileTheManagerMakesProgressWithinTheCap) {
  struct Case {
    const char* name;
    milliseconds since_request, since_activity;
    bool answered;
    Step step;
  } cases[] = {
      {"just asked", milliseconds(0), milliseconds(0), false, Step::Wait},
      {"a manager slow to start", milliseconds(2999), milliseconds(2999), false, Step::Wait},
      {"one that never starts", milliseconds(3000), milliseconds(3000), false, Step::Stalled},
      {"fetching, long after the request", milliseconds(5999), milliseconds(10), false, Step::Wait},
      {"fetching, then nothing", milliseconds(5000), milliseconds(3000), false, Step::Stalled},
      {"answered, still fetching", milliseconds(3000), milliseconds(59), true, Step::Wait},
      {"answered, and quiet since", milliseconds(3000), milliseconds(60), true, Step::Settled},
      {"answered and quiet at the cap", milliseconds(6000), milliseconds(60), true, Step::Settled},
      {"answered, fetching at the cap", milliseconds(6000), milliseconds(10), true, Step::Capped},
      {"fetching without an answer at the cap", milliseconds(6000), milliseconds(10), false, Step::Capped},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hand_over::next_step({c.since_request, c.since_activity, c.answered}), c.step) << c.name;
}

}  // namespace
}  // namespace qb
