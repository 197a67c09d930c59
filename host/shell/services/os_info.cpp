#include "services/os_info.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

namespace qb {

Result<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return make_error(fmt::format("failed to read the host name: {}", std::strerror(errno)));
  return std::string(name);
}

}  // namespace qb
