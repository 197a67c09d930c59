#include "gtk/web/launch_shapes.h"

#include <charconv>

namespace qb::gtk {
namespace {

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A descriptor's number as the engine writes it: decimal digits only.
int descriptor(std::string_view text) {
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && fd >= 0 ? fd : -1;
}

// The process's identifier: a 64-bit number, in digits.
bool identifier(std::string_view text) {
  return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

LaunchShape unwrapped(const std::vector<std::string_view>& argv, std::size_t first) {
  LaunchShape shape;
  const std::size_t count = argv.size() - first;
  if (count == 0) return shape;
  const std::string_view program = base_name(argv[first]);
  if ((program == "WebKitWebProcess" || program == "WebKitNetworkProcess") && count == 4 &&
      identifier(argv[first + 1]) && descriptor(argv[first + 2]) >= 0) {
    shape.pid_socket = descriptor(argv[first + 3]);
    if (shape.pid_socket >= 0)
      shape.process = program == "WebKitWebProcess" ? EngineProcess::Page : EngineProcess::Network;
  } else if (program == "xdg-dbus-proxy" && count == 2 && argv[first + 1].starts_with("--args=")) {
    shape.process = EngineProcess::BusProxy;
  }
  return shape;
}

}  // namespace

LaunchShape launch_shape(const std::vector<std::string_view>& argv) {
  LaunchShape shape;
  if (argv.empty()) {
    shape.name = "a launch without arguments";
    return shape;
  }
  const bool bwrap = base_name(argv[0]) == "bwrap";
  if (bwrap && argv.size() > 4 && argv[1] == "--args" && descriptor(argv[2]) >= 0 && argv[3] == "--") {
    shape = unwrapped(argv, 4);
    shape.sandboxed = true;
  } else if (!bwrap) {
    shape = unwrapped(argv, 0);
  }
  // The named program and the count of its arguments: the arguments themselves are numbers of the moment.
  std::size_t first = shape.sandboxed ? 4 : 0;
  shape.name = (shape.sandboxed ? "bwrap --args N -- " : "") + std::string(base_name(argv[first])) + " with " +
               std::to_string(argv.size() - first - 1) + " argument(s)";
  return shape;
}

}  // namespace qb::gtk
