#include "second_starts.h"

#include <algorithm>

namespace qb {

SecondStartGate::Decision SecondStartGate::admit(std::size_t links) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  if (filled_at_ && now > *filled_at_)
    tokens_ = std::min(kLinkBurst, tokens_ + static_cast<double>((now - *filled_at_).count()) * kLinksPerSecond / 1000.0);
  filled_at_ = now;
  double cost = static_cast<double>(std::max<std::size_t>(links, 1));
  if (cost > tokens_) {
    refused_at_ = now;
    bool first = refused_.starts == 0;
    refused_.starts += 1;
    refused_.links += links;
    return {false, false, first};
  }
  tokens_ -= cost;
  auto since = [now](const std::optional<std::chrono::milliseconds>& at, std::chrono::milliseconds least) {
    // A clock that went back counts as long ago.
    return !at || now < *at || now - *at >= least;
  };
  bool raise = since(raised_at_, kRaiseEvery) && since(refused_at_, kNoRaiseAfterFlood);
  if (raise) raised_at_ = now;
  return {true, raise, false};
}

SecondStartGate::Refused SecondStartGate::take_refused() {
  std::lock_guard lock(mutex_);
  return std::exchange(refused_, Refused{});
}

std::shared_ptr<SecondStartGate> second_start_gate(App& app) {
  if (auto gate = app.state<SecondStartGate>()) return gate;
  app.manage(std::make_shared<SecondStartGate>());  // the first one registered stays
  return app.state<SecondStartGate>();
}

}  // namespace qb
