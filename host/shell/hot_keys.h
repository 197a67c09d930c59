#pragma once
// System-wide hot keys. The handler runs on the main thread, on key press only.

#include <functional>
#include <string>

#include "result.h"

namespace qb {

enum class ShortcutState { Pressed, Released };

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  virtual void set_handler(std::function<void(const std::string& shortcut, ShortcutState)> handler) = 0;
  // Registers a shortcut written like "alt+v"; fails when it cannot be grabbed.
  virtual Status register_shortcut(const std::string& shortcut) = 0;
};

}  // namespace qb
