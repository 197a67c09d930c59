#include "plugins.h"

#include "clipboard/clipboard.h"
#include "commands/clipboard_commands.h"
#include "commands/autostart.h"
#include "commands/service_commands.h"
#include "commands/fs.h"
#include "handlers.h"
#include "services/hot_keys.h"
#include "commands/page_log.h"
#include "services/single_instance.h"
#include "commands/store_commands.h"
#include "app_builder.h"

namespace qb {

void add_platform_plugins(AppBuilder& builder) {
  builder
      .plugin("single-instance",
              [](App& app) {
                if (auto guard = app.services().single_instance) {
                  std::weak_ptr<App> weak = app.shared_from_this();
                  guard->on_second_start([weak](const std::vector<std::string>& args, const std::string& cwd) {
                    auto self = weak.lock();
                    return self ? handle_second_instance(*self, args, cwd) : StartAnswer::refused("it is ending");
                  });
                }
              })
      .plugin("os", attach_os_plugin)
      .plugin("store", attach_store_plugin)
      .plugin("clipboard-manager", attach_clipboard_plugin)
      .plugin("opener", attach_opener_plugin)
      .plugin("safe-area-insets")
      .plugin("notification", attach_notification_plugin)
      .plugin("dialog", attach_dialog_plugin)
      .plugin("fs", attach_fs_plugin)
      .plugin("deep-link")
      .plugin("log", attach_log_plugin)
      .plugin("autostart", attach_autostart_plugin)
      .plugin("window-state")
      .plugin("global-shortcut", [](App& app) {
        if (auto keys = app.services().hot_keys) {
          std::weak_ptr<App> weak = app.shared_from_this();
          keys->set_handler([weak](const std::string& shortcut, ShortcutState state,
                                   std::optional<std::chrono::milliseconds> pressed_at) {
            if (auto self = weak.lock()) handle_global_shortcut(*self, shortcut, state, pressed_at);
          });
        }
      });
}

}  // namespace qb
