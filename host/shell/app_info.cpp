#include "app_info.h"

#include "app.h"
#include "page_scripts.h"

namespace qb {

void attach_app_plugin(App& app) {
  const Identity identity = app.context().identity;
  CommandBridge& bridge = app.bridge();
  bridge.register_sync("plugin:app|version", [identity](const Invocation&) { return Answer::json(identity.version); });
  bridge.register_sync("plugin:app|name", [identity](const Invocation&) { return Answer::json(identity.product_name); });
  bridge.register_sync("plugin:app|identifier", [identity](const Invocation&) { return Answer::json(identity.identifier); });
  bridge.register_sync("plugin:app|shell_version", [](const Invocation&) { return Answer::json(kShellVersion); });
  bridge.register_sync("plugin:app|bundle_type", [](const Invocation&) { return Answer::json(nullptr); });
}

}  // namespace qb
