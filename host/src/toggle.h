#pragma once
// The one show/hide toggle of the main window, shared by the hot key, the tray's "Show/Hide" item and
// the command `handle_tray_toggle_window`.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "app/app.h"

namespace qb {

inline constexpr std::chrono::milliseconds RECENT_ACTIVATION_MS{150};

// Milliseconds on a clock that never goes back.
using MonotonicClock = std::function<std::chrono::milliseconds()>;
std::chrono::milliseconds monotonic_now();

// The time of the toggle's own last activation of the window, on the monotonic clock, so that a wall
// clock set back cannot make every later toggle look recent. It starts as "never activated": the first
// toggle after start finds no recent activation whatever the clock reads.
class LastWindowActivation {
 public:
  explicit LastWindowActivation(MonotonicClock clock = monotonic_now) : clock_(std::move(clock)) {}

  std::chrono::milliseconds now() const { return clock_(); }
  std::optional<std::chrono::milliseconds> load() const;
  void store(std::chrono::milliseconds at);

 private:
  MonotonicClock clock_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::milliseconds> at_;
};

// The application's record, created on first use; a test registers its own (with its clock) first.
std::shared_ptr<LastWindowActivation> last_window_activation(App& app);

// Saves every part of the windows' state (the hide, the close and the quit record it alike); a failure
// is logged as "Failed to save window state <when>: <reason>".
void save_window_state(App& app, const char* when);

// Has the key sender remember what has the keyboard focus, just before a show of the window: where no
// window manager names the active window, the pick pastes there and the focus is given back to it.
void remember_focus_before_show(App& app);

// Activates the window (show, focus, always-on-top, then the time) when it is hidden, minimized, or was
// activated by this toggle less than RECENT_ACTIVATION_MS ago; otherwise saves the window state while
// the window is still visible, turns always-on-top off and hides it. Never fails: failed steps are
// logged and the sequence goes on. Any thread.
void handle_window_visibility(App& app, Window& window);

}  // namespace qb
