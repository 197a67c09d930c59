#include "plugins.h"

#include "handlers.h"
#include "hot_keys.h"
#include "single_instance.h"

namespace qb {

void add_platform_plugins(AppBuilder& builder) {
  builder
      .plugin("single-instance",
              [](App& app) {
                if (auto guard = app.services().single_instance) {
                  std::weak_ptr<App> weak = app.shared_from_this();
                  guard->on_second_start([weak](const std::vector<std::string>& args, const std::string& cwd) {
                    if (auto self = weak.lock()) handle_second_instance(*self, args, cwd);
                  });
                }
              })
      .plugin("os",
              [](App& app) {
                // This host is built for Linux only.
                app.bridge().register_sync("plugin:os|platform", [](const Invocation&) { return Answer::json("linux"); });
              })
      .plugin("store")
      .plugin("clipboard-manager")
      .plugin("opener")
      .plugin("safe-area-insets")
      .plugin("notification")
      .plugin("dialog")
      .plugin("fs")
      .plugin("deep-link")
      .plugin("log")
      .plugin("autostart")
      .plugin("window-state")
      .plugin("global-shortcut", [](App& app) {
        if (auto keys = app.services().hot_keys) {
          std::weak_ptr<App> weak = app.shared_from_this();
          keys->set_handler([weak](const std::string& shortcut, ShortcutState state) {
            if (auto self = weak.lock()) handle_global_shortcut(*self, shortcut, state);
          });
        }
      });
}

}  // namespace qb
