#pragma once
// Opens URLs with the desktop's default handler for their scheme (GIO).

#include <gio/gio.h>

#include "services/opener.h"

namespace qb::gtk {

class GioUrlOpener final : public UrlOpener {
 public:
  Status open_url(const std::string& url) override;
};

// What every program started for the user is launched with: the environment without the program's
// own variables and the link launcher's (own_environment.h). The caller unrefs it.
GAppLaunchContext* new_launch_context_for_user();

}  // namespace qb::gtk
