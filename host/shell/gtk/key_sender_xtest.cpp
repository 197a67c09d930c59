#include "key_sender_xtest.h"

#include <vector>

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include <fmt/format.h>

#include "../log.h"

namespace qb::gtk {
namespace {

// How long a borrowed key code keeps its key after the last keystroke on it: the receiver reads the
// key with the map it holds when it handles the event, which on a loaded machine may be late.
constexpr guint kBorrowedKeyHoldMs = 3000;

// A spare key code mapped to a key the map lacks. Main thread only.
struct Borrowed {
  KeyCode keycode = 0;  // 0: none borrowed
  KeySym keysym = NoSymbol;
  guint timer = 0;
} borrowed;

void give_back(Display* display) {
  if (!borrowed.keycode) return;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, borrowed.keycode, 1, &none, 1);
  XFlush(display);
  log::info("[NATIVE_PASTE] Key code {} is spare again", static_cast<int>(borrowed.keycode));
  if (borrowed.timer) g_source_remove(borrowed.timer);
  borrowed = {};
}

// The key code that types `keysym`: the map's own, else a key code without any symbol, mapped to it
// until kBorrowedKeyHoldMs after the last use. 0 when the map has neither.
KeyCode key_for(Display* display, KeySym keysym) {
  if (borrowed.keycode && borrowed.keysym == keysym) return borrowed.keycode;
  if (KeyCode own = XKeysymToKeycode(display, keysym)) return own;
  give_back(display);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!map) return 0;
  KeyCode spare = 0;
  for (int code = max; code >= min && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = map[(code - min) * per + i] == NoSymbol;
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  if (!spare) return 0;
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  KeySym syms[2] = {lower, upper};
  XChangeKeyboardMapping(display, spare, 2, syms, 1);
  XSync(display, False);
  borrowed.keycode = spare;
  borrowed.keysym = keysym;
  log::info("[NATIVE_PASTE] The keyboard map has no {} key: typing it on the spare key code {}",
            XKeysymToString(keysym) ? XKeysymToString(keysym) : "?", static_cast<int>(spare));
  return spare;
}

void hold_borrowed(Display* display) {
  if (!borrowed.keycode) return;
  if (borrowed.timer) g_source_remove(borrowed.timer);
  borrowed.timer = g_timeout_add(kBorrowedKeyHoldMs, +[](gpointer display) -> gboolean {
    borrowed.timer = 0;  // this source ends here
    give_back(static_cast<Display*>(display));
    return G_SOURCE_REMOVE;
  }, display);
}

Result<Display*> x_display() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return make_error("XTest is not available: the display is not an X11 display");
  return GDK_DISPLAY_XDISPLAY(gdk);
}

// Walks up from the focus to the first window that names a class (the application's top-level
// window); a window of this program on the way makes it ours.
FocusedWindow focus_of(GdkDisplay* gdk, Display* display) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None) return {};
  if (focus == PointerRoot) return {FocusedWindow::Kind::Root, {}, {}};
  FocusedWindow found{FocusedWindow::Kind::Other, {}, {}};
  for (::Window at = focus;;) {
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    // GDK knows the root window too: it is asked first.
    if (at == root) return {FocusedWindow::Kind::Root, {}, {}};
    if (gdk_x11_window_lookup_for_display(gdk, at)) return {FocusedWindow::Kind::Own, {}, {}};
    XClassHint hint{};
    if (XGetClassHint(display, at, &hint)) {
      found.instance = hint.res_name ? hint.res_name : "";
      found.window_class = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return found;
    }
    if (parent == root || parent == None) break;
    at = parent;
  }
  return found;  // a window without a class
}

Result<FocusedWindow> focused_on_main_thread() {
  auto display = x_display();
  if (!display.ok()) return make_error(display.error());
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  FocusedWindow found = focus_of(gdk, *display);
  gdk_x11_display_error_trap_pop_ignored(gdk);  // a window that went away meanwhile names no class
  return found;
}

qb::Status send_on_main_thread(PasteKeys keys) {
  auto x = x_display();
  if (!x.ok()) return make_error(x.error());
  Display* display = *x;
  GdkDisplay* gdk = gdk_display_get_default();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return make_error("XTest is not available: the X server has no XTEST extension");

  const bool shift_insert = keys == PasteKeys::ShiftInsert;
  const char* modifier_name = shift_insert ? "Shift" : "Control";
  const char* key_name = shift_insert ? "Insert" : "v";
  gdk_x11_display_error_trap_push(gdk);
  KeyCode modifier = XKeysymToKeycode(display, shift_insert ? XK_Shift_L : XK_Control_L);
  KeyCode key = modifier ? key_for(display, shift_insert ? XK_Insert : XK_v) : 0;
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (!modifier) return make_error(fmt::format("XTest is not available: the keyboard map has no {}_L key", modifier_name));
  if (!key)
    return make_error(fmt::format("XTest is not available: the keyboard map has no {} key and no spare key code", key_name));

  std::vector<KeyCode> held;
  auto release_held = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    held.clear();
  };

  gdk_x11_display_error_trap_push(gdk);
  struct Step {
    KeyCode key;
    bool press;
    const char* verb;
    const char* what;
  } steps[] = {{modifier, true, "press", modifier_name}, {key, true, "press", key_name},
               {key, false, "release", key_name}, {modifier, false, "release", modifier_name}};
  for (const auto& step : steps) {
    if (!XTestFakeKeyEvent(display, step.key, step.press ? True : False, CurrentTime)) {
      release_held();
      XFlush(display);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      hold_borrowed(display);
      return make_error(fmt::format("XTest failed: the X server refused to {} {}", step.verb, step.what));
    }
    if (step.press) held.push_back(step.key);
    else std::erase(held, step.key);
  }
  XFlush(display);
  hold_borrowed(display);
  // The pop waits for the server's answer, so a refused request shows up here.
  int x_error = gdk_x11_display_error_trap_pop(gdk);
  if (x_error != 0) {
    // Which event the server refused is unknown: release both keys, so none stays held down.
    gdk_x11_display_error_trap_push(gdk);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, modifier, False, CurrentTime);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    char text[256] = {};
    XGetErrorText(display, x_error, text, sizeof text);
    return make_error(fmt::format("XTest failed: X error {} ({})", x_error, text));
  }
  return ok_status();
}

}  // namespace

Result<FocusedWindow> XTestKeySender::focused_window() {
  return loop_.post_and_wait([] { return focused_on_main_thread(); });
}

qb::Status XTestKeySender::send(PasteKeys keys) {
  return loop_.post_and_wait([keys] { return send_on_main_thread(keys); });
}

}  // namespace qb::gtk
