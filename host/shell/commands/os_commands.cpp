#include "commands/service_commands.h"

#include "app/app.h"
#include "services/os_info.h"

namespace qb {

void attach_os_plugin(App& app) {
  app.bridge().register_sync("plugin:os|platform", [](const Invocation&) { return Answer::json(kPlatformName); });
  app.bridge().register_sync("plugin:os|hostname", [](const Invocation&) { return Answer::from(host_name()); });
}

}  // namespace qb
