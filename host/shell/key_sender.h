#pragma once
// Synthesized keystrokes: the paste shortcut goes to whichever window has the keyboard focus. When
// the focus has come back to it after a hide is the caller's business (host/src/paste.h); the sender
// answers what has the focus, asks the window manager for a window, and presses the keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace qb {

// What has the keyboard focus. A window of another program counts once the focus is on a client that
// names its WM_CLASS (the focus may sit on a child of it): until then it is on a window without a
// class, such as the window manager's own focus holder, and a keystroke would be lost there.
struct FocusedWindow {
  enum class Kind { None, Root, Own, Unnamed, Other };
  Kind kind = Kind::None;
  std::string instance, window_class;
  // Other: the client window that names the class, and its process on this machine (_NET_WM_PID,
  // 0 when unknown or on another machine).
  std::uint64_t client = 0;
  int pid = 0;
  // Other: the client owns PRIMARY, that is, it has a selection of its own.
  bool owns_primary = false;
};
std::string_view focus_kind_name(FocusedWindow::Kind kind);

// The paste is Shift+Insert: it pastes in every terminal and in the text fields of every toolkit
// tried (GTK, Qt, Chromium, emacs, gvim), where Control+V would reach a shell as the byte 0x16.
// Terminals and gvim read PRIMARY on it, text fields and emacs CLIPBOARD, so the entry goes on
// PRIMARY too. But a GTK field drops its own selection when it loses PRIMARY, and its paste would no
// longer replace it: where the window owns PRIMARY and is known to run no terminal (its process holds
// no pseudo-terminal), PRIMARY is left to it. gvim pastes PRIMARY though it is no terminal.
bool paste_needs_primary(const FocusedWindow& target);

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

  // Any thread, just before the program shows its window: remembers the window the window manager
  // calls active (_NET_ACTIVE_WINDOW), the one a paste goes back to. One of this program's keeps the
  // last; none forgets it.
  virtual void remember_active_window() = 0;
  // The window remembered; 0: none.
  virtual std::uint64_t remembered_window() = 0;
  // Any thread. Asks the window manager to give `window` the focus, as a pager does (the request's
  // source 2: no focus-stealing rules apply).
  virtual Status activate(std::uint64_t window) = 0;
};

}  // namespace qb
