#pragma once
// Notifications of the in-memory backend: recorded, or failed with `fail` when it is set.

#include <string>
#include <vector>

#include "services/notifications.h"

namespace qb::testing {

class FakeNotifier final : public Notifier {
 public:
  Status show(const Notification& notification) override {
    if (!fail.empty()) return make_error(fail);
    shown.push_back(notification);
    return ok_status();
  }

  std::string fail;
  std::vector<Notification> shown;
};

}  // namespace qb::testing
