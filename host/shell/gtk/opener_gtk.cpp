#include "opener_gtk.h"

#include <gio/gio.h>

#include <fmt/format.h>

namespace qb::gtk {

Status GioUrlOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string reason = error && error->message ? error->message : "no application handles it";
    if (error) g_error_free(error);
    return make_error(fmt::format("Failed to open {}: {}", url, reason));
  }
  return ok_status();
}

}  // namespace qb::gtk
