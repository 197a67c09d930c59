#include "gtk/desktop/opener_gtk.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include <string>

#include "ground/own_environment.h"
#include "ground/private_files.h"

namespace qb::gtk {

GAppLaunchContext* new_launch_context_for_user() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (std::string_view name : variables_kept_from_started_programs())
    g_app_launch_context_unsetenv(context, std::string(name).c_str());
  return context;
}

Status GioUrlOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  bool launched;
  {
    // The browser started here is the user's program, with the user's own umask.
    StartingUmask users;
    GAppLaunchContext* context = new_launch_context_for_user();
    launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
  }
  if (!launched) {
    std::string reason = error && error->message ? error->message : "no application handles it";
    if (error) g_error_free(error);
    return make_error(fmt::format("Failed to open {}: {}", url, reason));
  }
  return ok_status();
}

}  // namespace qb::gtk
