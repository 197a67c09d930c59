#pragma once
// When a window's page comes back after its process ended. After a first end within a minute the
// page is loaded again at once; each further end within the minute doubles the wait (1 s, 2 s, 4 s,
// at most 8 s), so that a storm of ends (an OOM killer in a small cgroup) is not met by a storm of
// new processes. The page is given up, and rests, after the fifth end in a row without a page that
// loaded between them (its process cannot live now), or after the twentieth end within ten minutes
// however each page fared (a page that loads and keeps dying is not started every 8 s for ever). A
// page given up is tried again when the user asks for the window, and by itself after a while: a
// minute after its first rest, twice as long after each further rest in a row, at most half an hour;
// a page that lived to load and end again begins that count anew.

#include <chrono>
#include <deque>

namespace qb {

struct PageReloadStep {
  bool reload;                      // false: the page is given up
  std::chrono::milliseconds after;  // the wait before the reload, or before it is tried again by itself
  bool give_up_now;                 // this end gave the page up
};

class PageReloads {
 public:
  static constexpr int kEndsToGiveUp = 5;
  static constexpr int kEndsToRest = 20;
  static constexpr std::chrono::milliseconds kWindow{60000};
  static constexpr std::chrono::milliseconds kRestWindow{600000};
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{8000};
  static constexpr std::chrono::milliseconds kFirstRetry{60000};
  static constexpr std::chrono::milliseconds kLongestRetry{1800000};

  // An end of the page's process at `now` (a monotonic clock's); `loaded`: whether its page had
  // finished loading. Once given up, every later end answers no reload until the page is tried again.
  PageReloadStep ended(std::chrono::milliseconds now, bool loaded);
  // The page is tried again (the user asked for the window, or its rest is over): answers whether it
  // was given up, and if so counts anew from here.
  bool try_again();
  bool given_up() const { return given_up_; }
  // Rests in a row: the first is told to the user.
  int rests() const { return rests_; }

 private:
  std::deque<std::chrono::milliseconds> ends_;       // within the last minute
  std::deque<std::chrono::milliseconds> rest_ends_;  // within the last ten minutes
  int unloaded_in_row_ = 0;                          // ends since the last of a page that had loaded
  int rests_ = 0;                                    // given up since the last end of a page that loaded
  bool given_up_ = false;
};

}  // namespace qb
