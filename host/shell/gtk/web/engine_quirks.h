#pragma once
// The web engine's quirks that the program works around, each with the WebKitGTK version it was seen
// with and what would let it go. Three more live beside the code they fence: the key press WebKit
// hands back (returned_keys.h), the compositing switch for an opaque window
// (WebWindow::apply_compositing_mode in web_window.cpp), and the launch guard (seen with WebKitGTK
// 2.50.6, page_launch_guard.h): a page or network process, sandboxed or not, that ends before it
// reports its pid to the engine ended the whole program; the guard reports in its place. Only for
// the 2.50 series, whose launch shapes launch_shapes_test.cpp lists. Goes when the engine takes such
// an end as a crashed process: tests/e2e/page_process.test.mjs ("killed before it reports itself")
// without the guard shows it.

#include <string>

namespace qb::gtk {

// Before GTK and the web engine start, on the main thread:
//
// - The allocator (seen with WebKitGTK 2.50.6). WebKit's own allocator (libpas) returns freed memory
//   from a thread that wakes ten times a second for ten seconds after each burst of work, in this
//   process and in the web process: with a capture every second that thread cost more CPU time than
//   the page's whole capture. The web engine's processes start with the C library's allocator, which
//   has no such thread (a value the user set stays). In this process libpas is running before main,
//   so its thread is only made to wake once a second. That value is written into the engine's
//   memory: only for the engine series it was measured with (2.50), where the symbol is the double
//   it was, holding the default it had. Goes when libpas's scavenger sleeps while there is nothing
//   to return: tests/bench/idle-after.mjs without it shows the figure.
// - The memory pressure monitor (seen with WebKitGTK 2.50.6). It reads /proc every second or so and
//   wakes the web process with it: for a window this small that is most of what the idle program
//   costs. The web process still watches its own memory use. Goes when the monitor stops polling
//   while nothing changes (tests/bench/idle-after.mjs).
// - Skia's CPU road (seen with WebKitGTK 2.50.6). Each change of the page is painted anew; Skia's GPU
//   road through a software GL renderer costs several times its CPU road for a window this small
//   (measured: 0.17 against 0.07 CPU-s per captured text with the view shown). Compositing stays:
//   without it the window loses its translucency and shadows leave traces behind. Goes when the GPU
//   road costs no more on a software renderer (tests/bench/capture.mjs).
//
// The variables are among the program's own (own_environment.h): a user's own setting of each stands.
// Answers what was left undone and why, for the log (empty: all applied).
std::string apply_web_engine_quirks();

}  // namespace qb::gtk
