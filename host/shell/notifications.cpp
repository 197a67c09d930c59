#include "notifications.h"

#include "app.h"
#include "log.h"
#include "optional_args.h"

namespace qb {

void attach_notification_plugin(App& app) {
  auto notifier = app.services().notifications;
  std::string default_title = app.context().identity.product_name;
  CommandBridge& bridge = app.bridge();

  bridge.register_sync("plugin:notification|is_permission_granted", [](const Invocation&) { return Answer::json(true); });
  bridge.register_sync("plugin:notification|request_permission", [](const Invocation&) { return Answer::json("granted"); });
  bridge.register_sync("plugin:notification|permission_state", [](const Invocation&) { return Answer::json("granted"); });

  bridge.register_sync("plugin:notification|notify", [notifier, default_title](const Invocation& call) {
    if (!call.args.contains("options")) return Answer::fail(missing_key_text(call.command, "options"));
    auto options = arg_object(call, "options");
    if (!options.ok()) return Answer::fail(options.error());
    Notification notification;
    auto title = arg_optional_string(options.value(), "title");
    if (!title.ok()) return Answer::fail(title.error());
    auto body = arg_optional_string(options.value(), "body");
    if (!body.ok()) return Answer::fail(body.error());
    auto icon = arg_optional_string(options.value(), "icon");
    if (!icon.ok()) return Answer::fail(icon.error());
    notification.title = title.value().value_or(default_title);
    notification.body = body.value().value_or("");
    notification.icon = icon.value().value_or("");
    if (!notifier) return Answer::fail("desktop notifications are not available");
    Status shown = notifier->show(notification);
    if (!shown.ok()) log::error("[NOTIFICATION] {}", shown.error());  // logged, never fatal
    return Answer::from(shown);
  });
}

}  // namespace qb
