#pragma once
// The page process's launch, fenced (seen with WebKitGTK 2.50.6). The engine learns a new page
// process's pid from a message the process sends on a socket of its own right after it starts; a
// process that ends before it has sent it (killed at once, or by the kernel's OOM killer in a small
// cgroup) leaves the engine reading the end of that socket, and the engine ends the whole program
// with g_error ("readPIDFromPeer: Unexpected short read from PID socket"), which no handler survives.
//
// The program keeps its own hold on the process's end of that socket while the launch lasts, so the
// engine never reads such an end: once the process has ended without sending, the launch is handed
// to `on_unreported` (which ends it through the engine's API, and the page process's end follows as
// for any other) and the hold stays for the rest of the run, one descriptor per such launch. The hold
// is let go as soon as the engine has read the pid. The program's executable carries
// g_subprocess_launcher_take_fd and g_subprocess_launcher_spawnv, through which the engine hands the
// socket over and starts the process (CMakeLists.txt exports them). A launch that does not look like
// the 2.50 series' (the page process's path, three arguments, the last the socket's number) is left
// as the engine made it. Goes when the engine treats a process that ended before it reported as an
// ended page process: tests/e2e/page_process.test.mjs without it shows it.

#include <functional>

namespace qb::gtk {

// Main thread. What to do with a launch whose process ended before it reported itself.
void set_unreported_launch_handler(std::function<void()> on_unreported);

}  // namespace qb::gtk
