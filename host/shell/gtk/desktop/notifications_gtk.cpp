#include "gtk/desktop/notifications_gtk.h"

#include <libnotify/notify.h>

#include <fmt/format.h>

namespace qb::gtk {

LibnotifyNotifier::~LibnotifyNotifier() {
  if (initialised_) notify_uninit();
}

Status LibnotifyNotifier::show(const Notification& notification) {
  if (!initialised_) {
    if (!notify_init(app_name_.c_str())) return make_error("Failed to show notification: libnotify cannot start");
    initialised_ = true;
  }
  NotifyNotification* shown = notify_notification_new(
      notification.title.c_str(), notification.body.empty() ? nullptr : notification.body.c_str(),
      notification.icon.empty() ? nullptr : notification.icon.c_str());
  GError* error = nullptr;
  gboolean ok = notify_notification_show(shown, &error);
  g_object_unref(shown);
  if (!ok) {
    std::string reason = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return make_error(fmt::format("Failed to show notification: {}", reason));
  }
  return ok_status();
}

}  // namespace qb::gtk
