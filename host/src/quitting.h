#pragma once
// What every quit (the tray's Quit, SIGTERM/SIGINT/SIGHUP, `exit_app`) finishes before the loop ends:
// the window's state is saved as at a hide, and the page's store writes under way or queued reach
// the disk. The page is asked (`quit-requested`), tells the size of what it still writes
// (`quit_pending_writes`), and tells 0 once it is done; the wait is bounded by a time that grows with
// that size and with the store files it rewrites, and a bound that passes is logged.

#include <chrono>
#include <cstdint>

#include "app.h"

namespace qb {

inline constexpr const char* kQuitRequestedEvent = "quit-requested";

struct QuitBounds {
  // For the page's first answer.
  std::chrono::milliseconds answer{3000};
  // For writes of any size, and added for each MiB to be written (the page's texts and the store
  // files each save rewrites whole): room for a disk some ten times slower than a laptop's under load.
  std::chrono::milliseconds base{3000};
  std::chrono::milliseconds per_mib{200};
};

// The bound for writes of `pending` bytes beside store files of `stored` bytes.
std::chrono::milliseconds write_bound(std::uint64_t pending, std::uint64_t stored, const QuitBounds& bounds = {});

// The run-event handler's part in an exit request: main thread.
void handle_exit_request(App& app, const RunEvent& event);

// `quit_pending_writes`: the page still writes about `size` bytes (UTF-16 code units of its texts);
// 0 says it is done and lets the program end. Outside a quit it changes nothing. Any thread.
Status quit_pending_writes(App& app, std::uint64_t size);

}  // namespace qb
