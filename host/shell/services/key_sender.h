#pragma once
// Synthesized keystrokes: the paste shortcut goes to whichever window has the keyboard focus. When
// the focus has come back to it after a hide is the caller's business (host/src/paste.h); the sender
// answers what has the focus, asks the window manager for a window, and presses the keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ground/result.h"

namespace qb {

// What has the keyboard focus. A window of another program counts once the focus is inside a top-level
// client that names its WM_CLASS: the window with WM_STATE, which the window manager manages and calls
// active, or without a window manager the child of the root. The focus may sit on a window inside it,
// with a class of its own or none (AWT's focus proxy, a terminal embedded in tabbed, a terminal's inner
// window). Until then it is on a window without a class, such as the window manager's own focus
// holder, and a keystroke would be lost there.
struct FocusedWindow {
  enum class Kind { None, Root, Own, Unnamed, Other };
  Kind kind = Kind::None;
  // Other: the client's.
  std::string instance, window_class;
  // Other: the client, and the window that has the focus (the client or one inside it).
  std::uint64_t client = 0, focus = 0;
};
std::string_view focus_kind_name(FocusedWindow::Kind kind);

// Whether the process holds the master side of a pseudo-terminal, as every terminal emulator does;
// nullopt when that cannot be read (no process, another user's).
std::optional<bool> holds_terminal(int pid);

class KeySender {
 public:
  virtual ~KeySender() = default;

  // The mechanism's name, for the log ("XTest").
  virtual std::string_view name() const = 0;

  // Any thread.
  virtual Result<FocusedWindow> focused_window() = 0;

  // Any thread. Presses Shift+Insert for whichever window has the focus, Shift first and released
  // last, checking each step. On a failure it releases what it had pressed, so no key is left held
  // down, and answers the error text.
  virtual Status send() = 0;

  // Any thread. The process on this machine of the program that has the focus in `target`: the
  // _NET_WM_PID of the focused window or of the nearest window above it, up to the client, that names
  // one with this machine as its WM_CLIENT_MACHINE; else, where the X server runs on this machine, the
  // process of the connection that made the window (Tk names no _NET_WM_PID); 0 when unknown.
  virtual int process_of(const FocusedWindow& target) = 0;

  // Any thread. Remembers what has the keyboard focus now, before this program's window is shown: a
  // window manager that names no active window (twm) or none at all gives nobody the focus back.
  virtual void remember_focus() = 0;
  // Any thread. Where the window manager names no active window, gives the focus back to the window
  // that had it at remember_focus, once this program's window is hidden; elsewhere the window manager
  // does, and this does nothing.
  virtual Status give_focus_back() = 0;
  // Any thread. The window the user used last, other than this program's own; 0: none. Where the
  // window manager names the active window (_NET_ACTIVE_WINDOW), the one it named last, followed from
  // the start on: 0 once it names none (every window minimized); elsewhere the client that had the
  // focus at the last remember_focus.
  virtual std::uint64_t last_active_window() = 0;
  // Any thread. Gives `window` the focus: asks the window manager, as a pager does (the request's
  // source 2: no focus-stealing rules apply); where it takes no such request, sets the focus itself,
  // back on the very window inside it that had it at remember_focus.
  virtual Status activate(std::uint64_t window) = 0;
};

}  // namespace qb
