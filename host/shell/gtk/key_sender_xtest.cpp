#include "key_sender_xtest.h"

#include <vector>

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include <fmt/format.h>

namespace qb::gtk {
namespace {

qb::Status send_on_main_thread() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return make_error("XTest is not available: the display is not an X11 display");
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return make_error("XTest is not available: the X server has no XTEST extension");
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  KeyCode v = XKeysymToKeycode(display, XK_v);
  if (!control || !v) return make_error("XTest is not available: the keyboard map has no Control_L or v key");

  std::vector<KeyCode> held;
  auto release_held = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    held.clear();
  };

  gdk_x11_display_error_trap_push(gdk);
  struct Step {
    KeyCode key;
    bool press;
    const char* what;
  } steps[] = {{control, true, "press Control"}, {v, true, "press v"}, {v, false, "release v"},
               {control, false, "release Control"}};
  for (const auto& step : steps) {
    if (!XTestFakeKeyEvent(display, step.key, step.press ? True : False, CurrentTime)) {
      release_held();
      XFlush(display);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      return make_error(fmt::format("XTest failed: the X server refused to {}", step.what));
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
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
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
