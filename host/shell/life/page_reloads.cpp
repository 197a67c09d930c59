#include "life/page_reloads.h"

#include <algorithm>

namespace qb {

PageReloadStep PageReloads::ended(std::chrono::milliseconds now, bool loaded) {
  using std::chrono::milliseconds;
  if (given_up_) return {false, milliseconds{0}, false};
  // The end of a loaded page begins a new row: that page lived.
  unloaded_in_row_ = loaded ? 1 : unloaded_in_row_ + 1;
  if (unloaded_in_row_ >= kEndsToGiveUp) {
    given_up_ = true;
    return {false, milliseconds{0}, true};
  }
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  milliseconds after{0};
  // Doubling no further than the longest wait (the shift stays small).
  const auto ends = static_cast<int>(std::min<std::size_t>(ends_.size(), 8));
  if (ends > 1) after = std::min(kFirstWait * (1 << (ends - 2)), kLongestWait);
  return {true, after, false};
}

}  // namespace qb
