#pragma once
// When a window's page comes back after its process ended. After a first end within a minute the
// page is loaded again at once; each further end within the minute doubles the wait (1 s, 2 s, 4 s,
// at most 8 s), so that a storm of ends (an OOM killer in a small cgroup) is not met by a storm of
// new processes. A page that never loads comes back no more after the fifth end in a row without a
// page that loaded between them: its process cannot live, and is not started again for ever; the
// user is told so once.

#include <chrono>
#include <deque>

namespace qb {

struct PageReloadStep {
  bool reload;                      // false: the page is given up
  std::chrono::milliseconds after;  // the wait before the reload
  bool give_up_now;                 // this end gave the page up: the user is told so, once
};

class PageReloads {
 public:
  static constexpr int kEndsToGiveUp = 5;
  static constexpr std::chrono::milliseconds kWindow{60000};
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{8000};

  // An end of the page's process at `now` (a monotonic clock's); `loaded`: whether its page had
  // finished loading. Once given up, every later end answers no reload.
  PageReloadStep ended(std::chrono::milliseconds now, bool loaded);
  bool given_up() const { return given_up_; }

 private:
  std::deque<std::chrono::milliseconds> ends_;  // within the last minute
  int unloaded_in_row_ = 0;                     // ends since the last of a page that had loaded
  bool given_up_ = false;
};

}  // namespace qb
