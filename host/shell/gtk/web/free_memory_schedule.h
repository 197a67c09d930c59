#pragma once
#include <chrono>

namespace qb {

// When free memory is given back: once a burst of the page's calls has been quiet for `idle`, and
// every `while_busy` during a burst that goes on (a copy every second for minutes).
struct FreeMemorySchedule {
  std::chrono::milliseconds idle{3000};
  std::chrono::milliseconds while_busy{30000};

  struct Step {
    bool return_now;
    bool keep_waiting;
    std::chrono::milliseconds wait{0};
  };

  // At a timer's end: `quiet` is the time since the page's last call, `since_return` since the last
  // return (or since the start).
  Step at_timer(std::chrono::milliseconds quiet, std::chrono::milliseconds since_return) const {
    if (quiet >= idle) return {true, false};
    return {since_return >= while_busy, true, idle - quiet};
  }
};

}  // namespace qb
