#pragma once
// How the running instance takes the starts that follow it. Each brings the window to the front and
// hands on its links, and most are a user opening a sign-in link. A flood of them (a page or a program
// opening thousands of links) must not keep the window from answering, fill the log, or reach the page
// faster than it can refuse them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "toggle.h"

namespace qb {

class SecondStartGate {
 public:
  // Links taken at once, and again over time: a start with a few hundred links passes whole, a flood
  // goes on at the rate.
  static constexpr double kLinkBurst = 400;
  static constexpr double kLinksPerSecond = 1;
  // The window is brought to the front at most this often: each bringing is several round trips to
  // the window manager.
  static constexpr std::chrono::milliseconds kRaiseEvery{250};
  // Refused starts are counted, and the count logged this often while a flood lasts.
  static constexpr std::chrono::milliseconds kRefusalsLoggedAfter{5000};
  // While a flood lasts, and this long after its last refused start, a start taken does not bring the
  // window to the front: the user could not hide it.
  static constexpr std::chrono::milliseconds kNoRaiseAfterFlood{5000};

  // A flood ends once this many links are there to take again and none was refused for this long.
  static constexpr double kCalmLinks = 3;
  static constexpr std::chrono::milliseconds kCalmAfter{2000};

  struct Decision {
    bool admitted;       // its links go to the page and its lines to the log
    bool raise;          // it brings the window to the front
    bool flood_begins;   // the first refused start of a flood: count the refusals from now on
    std::size_t links_taken = 0;  // of an admitted start: its first links, at most kLinkBurst
  };
  struct Refused {
    std::size_t starts = 0;
    std::size_t links = 0;
  };

  explicit SecondStartGate(MonotonicClock clock = monotonic_now) : clock_(std::move(clock)) {}

  // A start with `links` links (one counts for a start without any). One with more links than the
  // burst weighs as much as the burst, and only that many of its links are taken.
  Decision admit(std::size_t links);
  // What was refused since the last call, and starts counting anew.
  Refused take_refused();
  // Whether the flood is over (see kCalmLinks); if so the next refused start begins another.
  bool end_flood_if_calm();

 private:
  MonotonicClock clock_;
  std::mutex mutex_;
  double tokens_ = kLinkBurst;
  std::optional<std::chrono::milliseconds> filled_at_;
  std::optional<std::chrono::milliseconds> raised_at_;
  std::optional<std::chrono::milliseconds> refused_at_;
  Refused refused_;
  bool flood_ = false;

  void refill(std::chrono::milliseconds now);
};

// The application's gate, created on first use; a test registers its own (with its clock) first.
std::shared_ptr<SecondStartGate> second_start_gate(App& app);

}  // namespace qb
