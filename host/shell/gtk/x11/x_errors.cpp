#include "gtk/x11/x_errors.h"

#include <array>

#include <gdk/gdkx.h>
#include <X11/Xproto.h>

#include <fmt/format.h>

#include "ground/ending.h"
#include "ground/log.h"
#include "gtk/x11/x_error_log.h"

// Declared in Xlibint.h, whose macros (min, max) do not go with the standard library.
extern "C" Bool (*XESetWireToError(Display*, int, Bool (*)(Display*, XErrorEvent*, xError*)))(Display*, XErrorEvent*,
                                                                                            xError*);

namespace qb::gtk {
namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
std::array<WireToError, 256> g_previous{};
GlxCodes g_glx;

// Xlib calls this for every error it reads on GTK's connection, before the error handler (GDK's).
Bool on_wire_error(Display* display, XErrorEvent* error, xError* wire) {
  if (is_gone_window_gl_drawable(g_glx, error->error_code, error->request_code, error->minor_code))
    log::debug("[X11] The GL drawable of a window already destroyed was freed after it (serial {})", error->serial);
  else
    log_x_error("GTK's", error->error_code, error->request_code, error->minor_code, error->resourceid, error->serial);
  WireToError previous = g_previous[error->error_code];
  return previous ? previous(display, error, wire) : True;
}

int on_io_error(Display*) { end_for_lost_x_connection("GTK's"); }

}  // namespace

void end_for_lost_x_connection(std::string_view whose) {
  ending::log_end(fmt::format("the connection to the X server was lost ({})", whose));
  // The loop cannot run again; what the host holds of the store writes still reaches the disk.
  ending::run_before_abrupt_end();
  _exit(1);
}

void keep_x_errors_from_ending(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);  // never popped
  int glx_request = 0, glx_first_event = 0, glx_first_error = 0;
  if (XQueryExtension(xdisplay, "GLX", &glx_request, &glx_first_event, &glx_first_error))
    g_glx = {static_cast<unsigned>(glx_request), static_cast<unsigned>(glx_first_error)};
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
