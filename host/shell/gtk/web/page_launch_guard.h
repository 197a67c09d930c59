#pragma once
// The launches of the web engine's helper processes, fenced (seen with WebKitGTK 2.50.6). The engine
// learns a new page or network process's pid from a message the process sends on a socket of its
// own right after it starts; a process that ends before it has sent it (killed at once, or by the
// kernel's OOM killer in a small cgroup) leaves the engine reading the end of that socket, and the
// engine ends the whole program with g_error ("readPIDFromPeer: Unexpected short read from PID
// socket"), which no handler survives. The engine has no call to end a network process that is
// still launching, and a page process's launch ended through the API is only one view's.
//
// The program keeps its own hold on the process's end of that socket while the launch lasts, so the
// engine never reads such an end. Once the process has ended without sending, a short-lived child of
// the program sends the message in its place and exits: the engine reads a pid that has ended, finds
// the process's connection closed, and takes it as any process that crashed (a page process's end
// reaches its own view, a network process is started again). The child is reaped a minute later, so
// its pid is not reused while the engine may still signal it. The hold is let go as soon as the
// engine has read a pid. The program's executable carries g_subprocess_launcher_take_fd and
// g_subprocess_launcher_spawnv, through which the engine hands the socket over and starts the process
// (CMakeLists.txt exports them); only the launches of a launcher that took descriptors are the
// engine's. Shapes are read by launch_shapes.h; one that is not known is left as the engine made it
// and logged once. Only for the engine series it was made for (2.50); listed with the other quirks
// (engine_quirks.h).
