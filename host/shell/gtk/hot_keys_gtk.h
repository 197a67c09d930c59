#pragma once

#include <memory>
#include <vector>

#include "../hot_keys.h"

namespace qb::gtk {

// X11 key grabs through keybinder. A held key repeats its press; only the first press of each hold is
// reported as Pressed, and the key coming up again as Released.
class KeybinderHotKeys final : public HotKeys {
 public:
  KeybinderHotKeys();
  ~KeybinderHotKeys() override;
  void set_handler(ShortcutHandler handler) override;
  Status register_shortcut(const std::string& shortcut) override;

  struct Binding;

 private:
  ShortcutHandler handler_;
  std::vector<Binding*> bindings_;  // owned by keybinder, which frees them on unbind
  bool filtering_ = false;
};

// "alt+v" -> "<Alt>v"; empty when a part is unknown.
std::string to_keybinder_accelerator(const std::string& shortcut);

}  // namespace qb::gtk
