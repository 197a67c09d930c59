#include "gtk/web/page_reloads.h"

#include <algorithm>

namespace qb {

PageReloadStep PageReloads::ended(std::chrono::milliseconds now, bool loaded) {
  using std::chrono::milliseconds;
  if (given_up_) return {false, milliseconds{0}, false};
  // The end of a loaded page begins a new row: that page lived.
  unloaded_in_row_ = loaded ? 1 : unloaded_in_row_ + 1;
  if (loaded) rests_ = 0;
  while (!rest_ends_.empty() && now - rest_ends_.front() >= kRestWindow) rest_ends_.pop_front();
  rest_ends_.push_back(now);
  if (unloaded_in_row_ >= kEndsToGiveUp || static_cast<int>(rest_ends_.size()) >= kEndsToRest) {
    given_up_ = true;
    // Doubling no further than the longest rest (the shift stays small).
    const milliseconds retry = std::min(kFirstRetry * (1 << std::min(rests_, 6)), kLongestRetry);
    ++rests_;
    return {false, retry, true};
  }
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  milliseconds after{0};
  const auto ends = static_cast<int>(std::min<std::size_t>(ends_.size(), 8));
  if (ends > 1) after = std::min(kFirstWait * (1 << (ends - 2)), kLongestWait);
  return {true, after, false};
}

bool PageReloads::try_again() {
  if (!given_up_) return false;
  given_up_ = false;
  unloaded_in_row_ = 0;
  ends_.clear();
  rest_ends_.clear();
  return true;
}

}  // namespace qb
