#pragma once
// Synthesized keystrokes: the paste shortcut goes to whichever window has the keyboard focus. The
// program does not pick the target; hiding its own window first is the caller's business.

#include <string_view>

#include "result.h"

namespace qb {

// The paste shortcuts. Terminals take Control+V as a byte for the program inside them (0x16, a
// quoted insert in a shell), so they get Shift+Insert, which every common terminal reads as a paste
// (of PRIMARY in xterm and VTE, of CLIPBOARD in others: the program writes both). Everything else
// gets Control+V.
enum class PasteKeys { ControlV, ShiftInsert };

// The shortcut for a window of this WM_CLASS (its instance and class names; either may be empty).
PasteKeys paste_keys_for(std::string_view instance, std::string_view window_class);
std::string_view paste_keys_name(PasteKeys keys);

class KeySender {
 public:
  virtual ~KeySender() = default;

  // The mechanism's name, for the log ("XTest").
  virtual std::string_view name() const = 0;

  // Any thread. Presses the paste shortcut for the window that has the focus (`paste_keys_for`), the
  // modifier first and released last, checking each step. On a failure it releases what it had
  // pressed, so no key is left held down, and answers the error text.
  virtual Status send_paste() = 0;
};

}  // namespace qb
