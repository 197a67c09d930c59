#pragma once
// Desktop notifications through libnotify. Without a session bus or a notification daemon, showing
// fails with the library's error.

#include <string>

#include "services/notifications.h"

namespace qb::gtk {

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  ~LibnotifyNotifier() override;

  Status show(const Notification& notification) override;

 private:
  std::string app_name_;
  bool initialised_ = false;
};

}  // namespace qb::gtk
