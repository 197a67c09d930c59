#include "x_errors.h"

#include <array>
#include <chrono>
#include <mutex>
#include <string>

#include <gdk/gdkx.h>
#include <X11/Xproto.h>

#include "../log.h"
#include "../ending.h"

// Declared in Xlibint.h, whose macros (min, max) do not go with the standard library.
extern "C" Bool (*XESetWireToError(Display*, int, Bool (*)(Display*, XErrorEvent*, xError*)))(Display*, XErrorEvent*,
                                                                                            xError*);

namespace qb::gtk {
namespace {

constexpr std::array<std::string_view, 18> kCoreErrorNames = {
    "Success",  "BadRequest", "BadValue",  "BadWindow", "BadPixmap",   "BadAtom",
    "BadCursor", "BadFont",   "BadMatch",  "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor", "BadGC",      "BadIDChoice", "BadName", "BadLength",   "BadImplementation"};

constexpr int kLinesPerMinute = 20;

struct Budget {
  std::mutex mutex;
  std::chrono::steady_clock::time_point minute_began{};
  int logged = 0;
  long unlogged = 0;
};

Budget& budget() {
  static Budget instance;
  return instance;
}

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
std::array<WireToError, 256> g_previous{};

// Xlib calls this for every error it reads on GTK's connection, before the error handler (GDK's).
Bool on_wire_error(Display* display, XErrorEvent* error, xError* wire) {
  log_x_error("GTK's", error->error_code, error->request_code, error->minor_code, error->resourceid, error->serial);
  WireToError previous = g_previous[error->error_code];
  return previous ? previous(display, error, wire) : True;
}

int on_io_error(Display*) {
  ending::log_end("the connection to the X server was lost");
  _exit(1);
}

}  // namespace

void log_x_error(std::string_view connection, unsigned error_code, unsigned major_code, unsigned minor_code,
                 unsigned long resource, unsigned long serial) {
  Budget& b = budget();
  long unlogged = 0;
  {
    std::lock_guard lock(b.mutex);
    auto now = std::chrono::steady_clock::now();
    if (now - b.minute_began >= std::chrono::minutes(1)) {
      b.minute_began = now;
      b.logged = 0;
    }
    if (b.logged >= kLinesPerMinute) {
      ++b.unlogged;
      return;
    }
    ++b.logged;
    unlogged = b.unlogged;
    b.unlogged = 0;
  }
  std::string name = error_code < kCoreErrorNames.size() ? std::string(kCoreErrorNames[error_code])
                                                         : fmt::format("extension error {}", error_code);
  log::warn("[X11] X error on {} connection, ignored: {} (code {}) of request {}.{} on resource 0x{:x}, serial {}{}",
            connection, name, error_code, major_code, minor_code, resource, serial,
            unlogged ? fmt::format(" ({} more since the last line were not logged)", unlogged) : std::string());
}

void keep_x_errors_from_ending(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);  // never popped
  for (int code = 1; code < 256; ++code) g_previous[code] = XESetWireToError(xdisplay, code, on_wire_error);
  XSetIOErrorHandler(on_io_error);
}

void provoke_x_errors(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  ::Window gone = XCreateSimpleWindow(xdisplay, DefaultRootWindow(xdisplay), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(xdisplay, gone);
  XMapWindow(xdisplay, gone);
  XSync(xdisplay, False);
  XMapWindow(xdisplay, gone);
  XFlush(xdisplay);
  // The error of the request above has not been read yet: a trap for the next one reads it.
  gdk_x11_display_error_trap_push(display);
  XSync(xdisplay, False);
  gdk_x11_display_error_trap_pop_ignored(display);
  log::info("[X11] Made requests on a window that no longer exists");
}

}  // namespace qb::gtk
