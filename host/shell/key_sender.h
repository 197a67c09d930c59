#pragma once
// Synthesized keystrokes: the paste shortcut goes to whichever window has the keyboard focus. Which
// shortcut that window takes, and when the focus has come back to it after a hide, is the caller's
// business (host/src/paste.h); the sender answers what has the focus and presses the keys.

#include <string>
#include <string_view>

#include "result.h"

namespace qb {

// The paste shortcuts. Terminals take Control+V as a byte for the program inside them (0x16, a
// quoted insert in a shell), emacs scrolls and gvim inserts the next key literally; they all paste
// on Shift+Insert. Everything else gets Control+V.
enum class PasteKeys { ControlV, ShiftInsert };

// How a window of a given WM_CLASS takes a paste. Shift+Insert reads PRIMARY in every terminal tried
// (xterm, urxvt, st, kitty, Alacritty, the VTE terminals) and in gvim (Debian maps it to a middle
// click), CLIPBOARD in emacs: PRIMARY is written only where it is read, since a GTK editor drops its
// own selection when it loses PRIMARY.
struct PastePlan {
  PasteKeys keys = PasteKeys::ControlV;
  bool needs_primary = false;
  bool operator==(const PastePlan&) const = default;
};

// The plan for a window of this WM_CLASS (its instance and class names; either may be empty).
PastePlan paste_plan_for(std::string_view instance, std::string_view window_class);
std::string_view paste_keys_name(PasteKeys keys);

// What has the keyboard focus. A window of another program is named by the WM_CLASS of its
// top-level window (the focus may sit on a child).
struct FocusedWindow {
  enum class Kind { None, Root, Own, Other };
  Kind kind = Kind::None;
  std::string instance, window_class;
};
std::string_view focus_kind_name(FocusedWindow::Kind kind);

class KeySender {
 public:
  virtual ~KeySender() = default;

  // The mechanism's name, for the log ("XTest").
  virtual std::string_view name() const = 0;

  // Any thread.
  virtual Result<FocusedWindow> focused_window() = 0;

  // Any thread. Presses the shortcut for whichever window has the focus, the modifier first and
  // released last, checking each step, in any keyboard layout. On a failure it releases what it had
  // pressed, so no key is left held down, and answers the error text.
  virtual Status send(PasteKeys keys) = 0;
};

}  // namespace qb
