#pragma once
// The shapes in which the web engine's 2.50 series starts its helper processes, read from a launch's
// arguments (page_launch_guard.h holds the launches of the processes that report their pid).
//
//   page process       .../WebKitWebProcess <identifier> <connection fd> <pid socket fd>
//   network process    .../WebKitNetworkProcess <identifier> <connection fd> <pid socket fd>
//   sandboxed          .../bwrap --args <fd> -- <one of the above, or the sandbox's bus proxy>
//   bus proxy          .../xdg-dbus-proxy --args=<fd>   (reports no pid: nothing to hold)

#include <string>
#include <string_view>
#include <vector>

namespace qb::gtk {

enum class EngineProcess { Page, Network, BusProxy, Unknown };

struct LaunchShape {
  EngineProcess process = EngineProcess::Unknown;
  bool sandboxed = false;
  int pid_socket = -1;  // the process's end of its pid socket, as numbered in the process; -1: none
  std::string name;     // the shape, for the log
};

LaunchShape launch_shape(const std::vector<std::string_view>& argv);

}  // namespace qb::gtk
