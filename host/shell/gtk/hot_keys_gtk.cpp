#include "hot_keys_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <X11/Xlib.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include <algorithm>
#include <cctype>
#include <sstream>

namespace qb::gtk {

struct KeybinderHotKeys::Binding {
  std::string shortcut;
  ShortcutHandler* handler;
  std::vector<unsigned> keycodes;  // of the shortcut's key
  bool held = false;               // pressed and not yet released: further presses are auto-repeat
};

namespace {

// Sees the key releases of the grabbed keys, which keybinder does not report.
GdkFilterReturn watch_releases(GdkXEvent* gdk_xevent, GdkEvent*, gpointer data) {
  auto* xevent = static_cast<XEvent*>(gdk_xevent);
  if (xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* bindings = static_cast<std::vector<KeybinderHotKeys::Binding*>*>(data);
  for (auto* b : *bindings) {
    bool ours = std::find(b->keycodes.begin(), b->keycodes.end(), xevent->xkey.keycode) != b->keycodes.end();
    if (!ours || !b->held) continue;
    b->held = false;
    if (*b->handler) (*b->handler)(b->shortcut, ShortcutState::Released, std::chrono::milliseconds(xevent->xkey.time));
  }
  return GDK_FILTER_CONTINUE;
}

std::vector<unsigned> keycodes_of(const std::string& accelerator) {
  guint keyval = 0;
  GdkModifierType modifiers;
  gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
  std::vector<unsigned> codes;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (keyval && gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                                  &keys, &count)) {
    for (gint i = 0; i < count; ++i) codes.push_back(keys[i].keycode);
    g_free(keys);
  }
  return codes;
}

}  // namespace

std::string to_keybinder_accelerator(const std::string& shortcut) {
  std::string result;
  std::stringstream parts(shortcut);
  std::string part;
  std::string key;
  while (std::getline(parts, part, '+')) {
    std::string lower;
    for (char c : part) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "alt" || lower == "option") result += "<Alt>";
    else if (lower == "ctrl" || lower == "control") result += "<Control>";
    else if (lower == "shift") result += "<Shift>";
    else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") result += "<Super>";
    else if (!key.empty() || lower.empty()) return {};
    else key = lower;
  }
  if (key.empty()) return {};
  return result + key;
}

KeybinderHotKeys::KeybinderHotKeys() { keybinder_init(); }

KeybinderHotKeys::~KeybinderHotKeys() {
  if (filtering_) {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_remove_filter(root, watch_releases, &bindings_);
  }
}

void KeybinderHotKeys::set_handler(ShortcutHandler handler) {
  handler_ = std::move(handler);
}

Status KeybinderHotKeys::register_shortcut(const std::string& shortcut) {
  std::string accelerator = to_keybinder_accelerator(shortcut);
  if (accelerator.empty()) return make_error("unknown shortcut: " + shortcut);
  auto* binding = new Binding{shortcut, &handler_, keycodes_of(accelerator)};
  gboolean bound = keybinder_bind_full(
      accelerator.c_str(),
      +[](const char*, void* data) {
        auto* b = static_cast<Binding*>(data);
        if (b->held) return;  // auto-repeat of a held key
        b->held = !b->keycodes.empty();
        std::optional<std::chrono::milliseconds> at;
        if (guint32 time = keybinder_get_current_event_time(); time != GDK_CURRENT_TIME) at = std::chrono::milliseconds(time);
        if (*b->handler) (*b->handler)(b->shortcut, ShortcutState::Pressed, at);
      },
      binding, [](void* data) { delete static_cast<Binding*>(data); });
  if (!bound) return make_error("HotKey already registered: " + shortcut);
  bindings_.push_back(binding);
  if (!filtering_) {
    gdk_window_add_filter(gdk_get_default_root_window(), watch_releases, &bindings_);
    filtering_ = true;
  }
  return ok_status();
}

}  // namespace qb::gtk
