#pragma once
// What every quit (the tray's Quit, SIGTERM/SIGINT/SIGHUP, `exit_app`) finishes before the loop ends:
// the window's state is saved as at a hide, and the page's store writes that were pending at the quit
// request reach the disk. The page is asked (`quit-requested`), tells the size of those writes
// (`quit_pending_writes`), tells it again smaller as they end, and tells 0 once they are done. The
// wait goes on as long as the writes make progress (the page's answers shrink, or bytes move towards
// the store files) and ends when they are done, have made no progress for a while, or still go on at
// the wait's cap; what is dropped is logged. Writes begun after the request are not waited for (but
// their bytes look like progress: the cap bounds a page that never stops writing).

#include <chrono>
#include <cstdint>

#include "app/app.h"
#include "toggle.h"
#include "storage/write_progress.h"

namespace qb {

inline constexpr const char* kQuitRequestedEvent = "quit-requested";

struct QuitBounds {
  // For the page's first answer.
  std::chrono::milliseconds answer{3000};
  // For writes that make no progress.
  std::chrono::milliseconds stall{write_progress::kStall};
  // For the whole wait, progress or not.
  std::chrono::milliseconds cap{write_progress::kQuitCap};
  // How often the progress is looked at.
  std::chrono::milliseconds check{250};
};

// What one quit's wait has seen so far.
struct QuitWaitState {
  std::chrono::milliseconds since_request{0};
  // Since the request, or since the writes last made progress.
  std::chrono::milliseconds since_progress{0};
  bool answered = false;  // the page told its pending writes
};

// A page that says its writes are done ends the wait at once, outside this schedule.
enum class QuitStep { Wait, NoAnswer, Stalled, Capped };

// The wait's next step: pure, so that the schedule is tested as a table.
QuitStep next_quit_step(const QuitWaitState& state, const QuitBounds& bounds = {});

// The clock a quit's wait reads; an app state of this type, managed before the first quit, replaces
// the monotonic clock (tests).
struct QuitClock {
  MonotonicClock now;
};

// The run-event handler's part in an exit request: main thread.
void handle_exit_request(App& app, const RunEvent& event);

// `quit_pending_writes`: the writes pending at the quit request still hold about `size` bytes (UTF-16
// code units of their texts); 0 says they are done and lets the program end. A size above the one told
// before is writes begun after the request: not waited for. Outside a quit it changes nothing. Any thread.
Status quit_pending_writes(App& app, std::uint64_t size);

}  // namespace qb
