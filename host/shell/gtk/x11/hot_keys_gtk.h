#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "services/hot_keys.h"

namespace qb::gtk {

// X11 passive key grabs on the root window. A held key repeats its press; only the first press of
// each hold is reported as Pressed, and the key coming up again as Released. A registration answers
// only once the X server holds the grab, and a keymap change grabs the new keys before it lets go
// of the old ones, so that no press falls between the two.
class X11HotKeys final : public HotKeys {
 public:
  X11HotKeys();
  ~X11HotKeys() override;
  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  void set_handler(ShortcutHandler handler) override;
  Status register_shortcut(const std::string& shortcut) override;

  struct Binding {
    std::string shortcut;
    unsigned keyval = 0;
    unsigned modifiers = 0;          // X core modifier mask
    std::vector<unsigned> keycodes;  // of the shortcut's key
    bool held = false;               // pressed and not yet released: further presses are auto-repeat
  };

 private:
  static GdkFilterReturn filter(GdkXEvent* gdk_xevent, GdkEvent*, gpointer self);
  static void on_keys_changed(GdkKeymap*, gpointer self);

  ShortcutHandler handler_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  GdkKeymap* keymap_ = nullptr;
  gulong keys_changed_ = 0;
  bool filtering_ = false;
};

// "alt+v" -> "<Alt>v"; empty when a part is unknown.
std::string to_gtk_accelerator(const std::string& shortcut);

}  // namespace qb::gtk
