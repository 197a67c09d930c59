#include "commands/service_commands.h"

#include "services/notifications.h"
#include "app/app.h"
#include "ground/log.h"
#include "bridge/optional_args.h"

namespace qb {

void attach_notification_plugin(App& app) {
  auto notifier = app.services().notifications;
  std::string default_title = app.context().identity.product_name;
  CommandBridge& bridge = app.bridge();

  bridge.register_sync("plugin:notification|is_permission_granted", [](const Invocation&) { return Answer::json(true); });
  bridge.register_sync("plugin:notification|request_permission", [](const Invocation&) { return Answer::json("granted"); });
  bridge.register_sync("plugin:notification|permission_state", [](const Invocation&) { return Answer::json("granted"); });

  bridge.register_sync("plugin:notification|notify", [notifier, default_title](const Invocation& call) -> Answer {
    if (!call.args.contains("options")) return Answer::fail(missing_key_text(call.command, "options"));
    QB_TRY(options, arg_object(call, "options"));
    Notification notification;
    QB_TRY(title, arg_optional_string(options, "title"));
    QB_TRY(body, arg_optional_string(options, "body"));
    QB_TRY(icon, arg_optional_string(options, "icon"));
    notification.title = title.value_or(default_title);
    notification.body = body.value_or("");
    notification.icon = icon.value_or("");
    if (!notifier) return Answer::fail("desktop notifications are not available");
    Status shown = notifier->show(notification);
    if (!shown.ok()) log::error("[NOTIFICATION] {}", shown.error());  // logged, never fatal
    return Answer::from(shown);
  });
}

}  // namespace qb
