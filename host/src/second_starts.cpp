#include "second_starts.h"

#include <algorithm>

namespace qb {

void SecondStartGate::refill(std::chrono::milliseconds now) {
  if (filled_at_ && now > *filled_at_)
    tokens_ = std::min(kLinkBurst, tokens_ + static_cast<double>((now - *filled_at_).count()) * kLinksPerSecond / 1000.0);
  filled_at_ = now;
}

SecondStartGate::Decision SecondStartGate::admit(std::size_t links) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  refill(now);
  std::size_t taken = std::min(links, static_cast<std::size_t>(kLinkBurst));
  double cost = static_cast<double>(std::max<std::size_t>(taken, 1));
  if (cost > tokens_) {
    refused_at_ = now;
    refused_.starts += 1;
    refused_.links += links;
    return {false, false, !std::exchange(flood_, true)};
  }
  tokens_ -= cost;
  auto since = [now](const std::optional<std::chrono::milliseconds>& at, std::chrono::milliseconds least) {
    // A clock that went back counts as long ago.
    return !at || now < *at || now - *at >= least;
  };
  bool raise = since(raised_at_, kRaiseEvery) && since(refused_at_, kNoRaiseAfterFlood);
  if (raise) raised_at_ = now;
  return {true, raise, false, taken};
}

SecondStartGate::Refused SecondStartGate::take_refused() {
  std::lock_guard lock(mutex_);
  return std::exchange(refused_, Refused{});
}

bool SecondStartGate::end_flood_if_calm() {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  refill(now);
  bool quiet = !refused_at_ || now < *refused_at_ || now - *refused_at_ >= kCalmAfter;
  if (tokens_ < kCalmLinks || !quiet) return false;
  flood_ = false;
  return true;
}

std::shared_ptr<SecondStartGate> second_start_gate(App& app) { return app.shared_state<SecondStartGate>(); }

}  // namespace qb
