#pragma once
// Desktop notifications. Permission is granted on this platform: nobody is asked. Showing one may fail
// (no notification daemon, no session bus); that is an error for the caller, never a crash.

#include <string>

#include "ground/result.h"

namespace qb {

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or file; empty: the application's own
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Main thread. Answers once the notification has been handed to the desktop.
  virtual Status show(const Notification& notification) = 0;
};

}  // namespace qb
