#include "gtk/x11/hot_keys_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include <algorithm>
#include <cctype>
#include <sstream>

namespace qb::gtk {
namespace {

// Caps Lock, Num Lock and Scroll Lock do not change which shortcut a press is.
constexpr unsigned kIgnorable[] = {0, LockMask, Mod2Mask, Mod5Mask, LockMask | Mod2Mask, LockMask | Mod5Mask,
                                   Mod2Mask | Mod5Mask, LockMask | Mod2Mask | Mod5Mask};
constexpr unsigned kIgnorableMask = LockMask | Mod2Mask | Mod5Mask;

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
Window x_root() { return GDK_WINDOW_XID(gdk_get_default_root_window()); }

std::vector<unsigned> keycodes_of(GdkKeymap* keymap, unsigned keyval) {
  std::vector<unsigned> codes;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (keyval && gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count)) {
    for (gint i = 0; i < count; ++i) codes.push_back(keys[i].keycode);
    g_free(keys);
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// Grabs every keycode with every combination of the ignorable modifiers; answers whether the X
// server took them all (another client's grab of the same key is refused with BadAccess).
bool grab(const std::vector<unsigned>& keycodes, unsigned modifiers) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned code : keycodes)
    for (unsigned extra : kIgnorable)
      XGrabKey(x_display(), static_cast<int>(code), modifiers | extra, x_root(), False, GrabModeAsync, GrabModeAsync);
  // The answer waits until the server has the grab.
  XSync(x_display(), False);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

void ungrab(const std::vector<unsigned>& keycodes, unsigned modifiers) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned code : keycodes)
    for (unsigned extra : kIgnorable) XUngrabKey(x_display(), static_cast<int>(code), modifiers | extra, x_root());
  XSync(x_display(), False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

std::string to_gtk_accelerator(const std::string& shortcut) {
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

X11HotKeys::X11HotKeys() : keymap_(gdk_keymap_get_for_display(gdk_display_get_default())) {}

X11HotKeys::~X11HotKeys() {
  if (keys_changed_) g_signal_handler_disconnect(keymap_, keys_changed_);
  if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &X11HotKeys::filter, this);
  for (const auto& b : bindings_) ungrab(b->keycodes, b->modifiers);
}

void X11HotKeys::set_handler(ShortcutHandler handler) { handler_ = std::move(handler); }

Status X11HotKeys::register_shortcut(const std::string& shortcut) {
  std::string accelerator = to_gtk_accelerator(shortcut);
  guint keyval = 0;
  GdkModifierType modifiers{};
  if (!accelerator.empty()) gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
  if (!keyval) return make_error("unknown shortcut: " + shortcut);
  // Super and the like are virtual in GDK: the X server knows them as Mod1..Mod5.
  gdk_keymap_map_virtual_modifiers(keymap_, &modifiers);
  auto binding = std::make_unique<Binding>();
  binding->shortcut = shortcut;
  binding->keyval = keyval;
  binding->modifiers = static_cast<unsigned>(modifiers) & 0xff & ~kIgnorableMask;
  binding->keycodes = keycodes_of(keymap_, keyval);
  if (binding->keycodes.empty()) return make_error("no key of this keyboard types the shortcut: " + shortcut);
  for (const auto& other : bindings_)
    if (other->keyval == binding->keyval && other->modifiers == binding->modifiers)
      return make_error("HotKey already registered: " + shortcut);

  // Events of the grab go to the root window: the filter must be there before the first press.
  if (!filtering_) {
    gdk_window_add_filter(gdk_get_default_root_window(), &X11HotKeys::filter, this);
    filtering_ = true;
  }
  if (!grab(binding->keycodes, binding->modifiers)) {
    ungrab(binding->keycodes, binding->modifiers);
    return make_error("HotKey already registered: " + shortcut);
  }
  if (!keys_changed_) keys_changed_ = g_signal_connect(keymap_, "keys-changed", G_CALLBACK(&X11HotKeys::on_keys_changed), this);
  bindings_.push_back(std::move(binding));
  return ok_status();
}

void X11HotKeys::on_keys_changed(GdkKeymap*, gpointer self) {
  auto* keys = static_cast<X11HotKeys*>(self);
  for (const auto& b : keys->bindings_) {
    auto codes = keycodes_of(keys->keymap_, b->keyval);
    if (codes == b->keycodes) continue;  // a switch of the input device, say: the grab stands as it is
    // The new keys first, then the old ones go: no moment without a grab.
    grab(codes, b->modifiers);
    std::vector<unsigned> gone;
    std::set_difference(b->keycodes.begin(), b->keycodes.end(), codes.begin(), codes.end(), std::back_inserter(gone));
    ungrab(gone, b->modifiers);
    b->keycodes = std::move(codes);
    b->held = false;
  }
}

GdkFilterReturn X11HotKeys::filter(GdkXEvent* gdk_xevent, GdkEvent*, gpointer self) {
  auto* xevent = static_cast<XEvent*>(gdk_xevent);
  if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* keys = static_cast<X11HotKeys*>(self);
  const XKeyEvent& key = xevent->xkey;
  for (const auto& b : keys->bindings_) {
    if (std::find(b->keycodes.begin(), b->keycodes.end(), key.keycode) == b->keycodes.end()) continue;
    auto at = std::chrono::milliseconds(key.time);
    if (xevent->type == KeyRelease) {
      // The release of the key counts whatever modifiers are still down.
      if (!b->held) continue;
      b->held = false;
      if (keys->handler_) keys->handler_(b->shortcut, ShortcutState::Released, at);
      return GDK_FILTER_REMOVE;
    }
    if ((key.state & 0xff & ~kIgnorableMask) != b->modifiers) continue;
    if (b->held) return GDK_FILTER_REMOVE;  // auto-repeat of a held key
    b->held = true;
    if (keys->handler_) keys->handler_(b->shortcut, ShortcutState::Pressed, at);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace qb::gtk
