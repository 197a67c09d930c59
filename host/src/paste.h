#pragma once
// Paste automation: the wait until the main window is really hidden, the wait until the focus is back
// on the window that will receive the paste, the keystroke that window takes, and the three
// short-lived workers that the commands `native_paste`, `hide_and_paste` and `hide_app` start.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/app.h"
#include "services/key_sender.h"
#include "toggle.h"

namespace qb {

inline constexpr std::chrono::milliseconds HIDE_VERIFY_INITIAL_DELAY_MS{10};
inline constexpr std::chrono::milliseconds HIDE_VERIFY_MAX_DELAY_MS{100};
inline constexpr std::chrono::milliseconds HIDE_VERIFY_TIMEOUT_MS{2000};
inline constexpr std::chrono::milliseconds PASTE_SETTLE_DELAY_MS{80};

// The workers' clock and sleeper. The program uses the monotonic clock and real sleeps; a test
// registers its own as application state before it starts a worker.
struct PasteTiming {
  MonotonicClock now = monotonic_now;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};
std::shared_ptr<const PasteTiming> paste_timing(App& app);

// The log texts of one caller of the wait.
struct HideWaitTexts {
  const char* timed_out;    // warn
  const char* query_error;  // error, one {} for the error
  const char* confirmed;    // info, one {} for the milliseconds since the start
};

// Asks `done` after waits of 10, 15, 22, 33, 49, 73 and then 100 ms, testing before each wait whether
// 2000 ms have passed since `started`. Answers true as soon as `done` does, false after the time-out.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds started, const PasteTiming& timing);

// Polls whether the window is hidden. `window` is asked on every pass; a pass without a window or
// with a failed query counts as not yet hidden. Answers true when the hide was confirmed, false after
// the time-out (the window then counts as hidden).
bool wait_until_hidden(const std::function<std::shared_ptr<Window>()>& window, std::chrono::milliseconds started,
                       const HideWaitTexts& texts, const PasteTiming& timing);

// After the hide the window manager hands the focus back, sometimes late; until then it is on no
// window, the root, ours or one without a class (its own focus holder), and a keystroke would be
// lost or typed into the wrong window. Polls the focus on the same schedule until it is on a client
// of another program that names its class: with `back` (the window the user made active last before
// the pick, 0: none), on that one, which the window manager is asked for (at most
// kMaxActivationRequests times) while the focus is elsewhere. Answers what had it last (a failed
// query counts as no window).
inline constexpr int kMaxActivationRequests = 3;
struct PasteTarget {
  FocusedWindow focus;
  bool reached = false;
};
PasteTarget wait_for_paste_target(KeySender& sender, std::chrono::milliseconds started, const PasteTiming& timing,
                                  std::uint64_t back = 0);

// The paste is Shift+Insert: it pastes in every terminal and in the text fields of every toolkit tried
// (GTK, Qt, Chromium, Swing, emacs, gvim), where Control+V would reach a shell as the byte 0x16.
// Terminals and gvim read PRIMARY on it, the others CLIPBOARD: the entry goes on PRIMARY too only for
// a window that reads it, so that elsewhere the user's own selection stays for the middle click.
// `pid` is the receiving program's process (0: unknown); a window whose process cannot be read (of
// another machine or user, or none found) may be a terminal and gets it too.
bool paste_needs_primary(const FocusedWindow& target, int pid);

// The paste into `target`: Shift+Insert, the entry on PRIMARY first where the window reads it there.
// Logs what was decided.
Status send_paste_shortcut(App& app, const FocusedWindow& target);

// The window a pick pastes into: the one the user made active last, read at the pick, before the hide
// (at the hide the window manager may make another one active). 0: none known.
std::uint64_t paste_window_at_pick(App& app);

// Once the window is hidden: the focus back where no window manager gives it (see KeySender); a
// failure is logged.
void give_focus_back(KeySender& sender);

// Worker bodies; each holds its share of the application until it ends. `back`: the window of
// paste_window_at_pick.
void native_paste_worker(std::shared_ptr<App> app);
void hide_and_paste_worker(std::shared_ptr<App> app, std::uint64_t back);
void hide_app_worker(std::shared_ptr<App> app);

// Runs the work on a thread of its own that nobody joins. A thread that cannot be started ends the
// program.
void spawn_worker(std::function<void()> work) noexcept;

}  // namespace qb
