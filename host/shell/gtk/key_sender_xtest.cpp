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

struct WindowClass {
  std::string instance, name;
};

// WM_CLASS of the window that has the keyboard focus: the focus may sit on a child of the
// application's top-level window, so the search walks up to the first window that names a class.
WindowClass focused_window_class(Display* display) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (::Window at = focus; at != None && at != PointerRoot;) {
    XClassHint hint{};
    if (XGetClassHint(display, at, &hint)) {
      WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return found;
    }
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    at = parent;
  }
  return {};
}

qb::Status send_on_main_thread() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return make_error("XTest is not available: the display is not an X11 display");
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return make_error("XTest is not available: the X server has no XTEST extension");

  gdk_x11_display_error_trap_push(gdk);
  WindowClass target = focused_window_class(display);
  gdk_x11_display_error_trap_pop_ignored(gdk);  // a window that went away meanwhile names no class
  const PasteKeys keys = paste_keys_for(target.instance, target.name);
  const bool terminal = keys == PasteKeys::ShiftInsert;
  KeyCode modifier = XKeysymToKeycode(display, terminal ? XK_Shift_L : XK_Control_L);
  KeyCode key = XKeysymToKeycode(display, terminal ? XK_Insert : XK_v);
  if (!modifier || !key)
    return make_error(fmt::format("XTest is not available: the keyboard map has no {} key",
                                  terminal ? "Shift_L or Insert" : "Control_L or v"));
  log::info("[NATIVE_PASTE] Sending {} to the window of class \"{}\"", paste_keys_name(keys), target.name);

  std::vector<KeyCode> held;
  auto release_held = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    held.clear();
  };
  const char* modifier_name = terminal ? "Shift" : "Control";
  const char* key_name = terminal ? "Insert" : "v";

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
      return make_error(fmt::format("XTest failed: the X server refused to {} {}", step.verb, step.what));
    }
    if (step.press) held.push_back(step.key);
    else std::erase(held, step.key);
  }
  XFlush(display);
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

qb::Status XTestKeySender::send_paste() {
  return loop_.post_and_wait([] { return send_on_main_thread(); });
}

}  // namespace qb::gtk
