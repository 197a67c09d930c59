#pragma once

#include "../hot_keys.h"

namespace qb::gtk {

// X11 key grabs through keybinder; it reports presses only.
class KeybinderHotKeys final : public HotKeys {
 public:
  KeybinderHotKeys();
  void set_handler(std::function<void(const std::string&, ShortcutState)> handler) override;
  Status register_shortcut(const std::string& shortcut) override;

 private:
  std::function<void(const std::string&, ShortcutState)> handler_;
};

// "alt+v" -> "<Alt>v"; empty when a part is unknown.
std::string to_keybinder_accelerator(const std::string& shortcut);

}  // namespace qb::gtk
