#pragma once
// No X error ends the program. GDK's own handler ends the process (_exit(1), with a warning on standard
// error only) on any error that none of GDK's error traps covers, even one that is read while a trap
// for other requests is pushed; and such an error is often of another client's doing (a window it
// destroyed while we wrote to it). So one trap that covers every request stays pushed on GTK's display
// for the life of the process, beneath the traps that GTK and we push around single calls (the
// innermost trap still gets its error), and each error is logged on its way in.

#include <gdk/gdk.h>

#include <string_view>

#include "gtk/x11/x_error_log.h"

namespace qb::gtk {

// Call once, after gtk_init, on the main thread. A lost connection to the X server still ends the
// program, with a line in the log that says so.
void keep_x_errors_from_ending(GdkDisplay* display);

// The end for a lost connection to the X server, GTK's or another of the program's own (the clipboard
// reader's): says so in the log, and ends the process.
[[noreturn]] void end_for_lost_x_connection(std::string_view whose);

// For the end-to-end tests: requests on a window that no longer exists, one read outside any trap and
// one read while a trap for a later request is pushed (the case GDK's own handler ends the process for).
void provoke_x_errors(GdkDisplay* display);

}  // namespace qb::gtk
