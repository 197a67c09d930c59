#pragma once
// System-wide hot keys. The handler runs on the main thread, on key press only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ground/result.h"

namespace qb {

enum class ShortcutState { Pressed, Released };

// `pressed_at` is the key event's own time when the system gives one (on X11 the server's time in
// milliseconds): it says when the user pressed, however late the main loop got to it. Such times
// are comparable only with each other.
using ShortcutHandler =
    std::function<void(const std::string& shortcut, ShortcutState, std::optional<std::chrono::milliseconds> pressed_at)>;

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  virtual void set_handler(ShortcutHandler handler) = 0;
  // Registers a shortcut written like "alt+v"; fails when it cannot be grabbed.
  virtual Status register_shortcut(const std::string& shortcut) = 0;
};

}  // namespace qb
