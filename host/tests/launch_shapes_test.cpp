#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gtk/web/launch_shapes.h"

namespace qb::gtk {
namespace {

// The launches of WebKitGTK 2.50.6 as the program saw them (strace), and near misses. A new engine
// series whose launches no longer read so is one the launch guard must be looked at again for.
TEST(LaunchShapes, ReadsTheEngineSeriesLaunchesAndNamesTheOthers) {
  struct Case {
    std::string name;
    std::vector<std::string_view> argv;
    EngineProcess process;
    bool sandboxed;
    int pid_socket;
    std::string shape;
  };
  const std::string_view web = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";
  const std::string_view network = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess";
  const std::vector<Case> cases = {
      {"page process", {web, "7", "14", "20"}, EngineProcess::Page, false, 20, "WebKitWebProcess with 3 argument(s)"},
      {"an identifier past a descriptor's range", {web, "18446744073709551557", "14", "20"}, EngineProcess::Page, false,
       20, "WebKitWebProcess with 3 argument(s)"},
      {"an identifier that is not a number", {web, "x7", "14", "20"}, EngineProcess::Unknown, false, -1,
       "WebKitWebProcess with 3 argument(s)"},
      {"network process", {network, "3", "12", "18"}, EngineProcess::Network, false, 18,
       "WebKitNetworkProcess with 3 argument(s)"},
      {"page process in the engine's sandbox", {"/usr/bin/bwrap", "--args", "33", "--", web, "4", "14", "20"},
       EngineProcess::Page, true, 20, "bwrap --args N -- WebKitWebProcess with 3 argument(s)"},
      {"the sandbox's bus proxy", {"/usr/bin/bwrap", "--args", "40", "--", "/usr/bin/xdg-dbus-proxy", "--args=38"},
       EngineProcess::BusProxy, true, -1, "bwrap --args N -- xdg-dbus-proxy with 1 argument(s)"},
      {"a testing switch after the socket", {web, "7", "14", "20", "--configure-jsc-for-testing"},
       EngineProcess::Unknown, false, -1, "WebKitWebProcess with 4 argument(s)"},
      {"a socket that is not a number", {web, "7", "14", "fd20"}, EngineProcess::Unknown, false, -1,
       "WebKitWebProcess with 3 argument(s)"},
      {"a prefix command before the process", {"/usr/bin/valgrind", web, "7", "14", "20"}, EngineProcess::Unknown,
       false, -1, "valgrind with 4 argument(s)"},
      {"bwrap without its arguments' descriptor", {"/usr/bin/bwrap", "--", web, "7", "14", "20"},
       EngineProcess::Unknown, false, -1, "bwrap with 5 argument(s)"},
      {"another program in the sandbox", {"/usr/bin/bwrap", "--args", "33", "--", "/usr/bin/true", "1", "2", "3"},
       EngineProcess::Unknown, true, -1, "bwrap --args N -- true with 3 argument(s)"},
      {"a name that only ends like the process", {"/opt/MyWebKitWebProcess", "7", "14", "20"}, EngineProcess::Unknown,
       false, -1, "MyWebKitWebProcess with 3 argument(s)"},
      {"no arguments", {}, EngineProcess::Unknown, false, -1, "a launch without arguments"},
  };
  for (const auto& c : cases) {
    LaunchShape shape = launch_shape(c.argv);
    EXPECT_EQ(shape.process, c.process) << c.name;
    EXPECT_EQ(shape.sandboxed, c.sandboxed) << c.name;
    EXPECT_EQ(shape.pid_socket, c.pid_socket) << c.name;
    EXPECT_EQ(shape.name, c.shape) << c.name;
  }
}

}  // namespace
}  // namespace qb::gtk
