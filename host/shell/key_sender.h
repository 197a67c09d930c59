#pragma once
// Synthesized keystrokes: the paste shortcut goes to whichever window has the keyboard focus. The
// program does not pick the target; hiding its own window first is the caller's business.

#include <string_view>

#include "result.h"

namespace qb {

class KeySender {
 public:
  virtual ~KeySender() = default;

  // The mechanism's name, for the log ("XTest").
  virtual std::string_view name() const = 0;

  // Any thread. Presses Control, presses V, releases V, releases Control, checking each step. On a
  // failure it releases what it had pressed, so no key is left held down, and answers the error text.
  virtual Status send_paste() = 0;
};

}  // namespace qb
