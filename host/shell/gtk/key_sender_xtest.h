#pragma once

#include "../event_loop.h"
#include "../key_sender.h"

namespace qb::gtk {

// The paste shortcut through the X server's XTEST extension, on GDK's display. The display is
// touched on the main thread only: a call from a worker waits for the loop.
class XTestKeySender final : public KeySender {
 public:
  explicit XTestKeySender(EventLoop& loop) : loop_(loop) {}
  std::string_view name() const override { return "XTest"; }
  Status send_paste() override;

 private:
  EventLoop& loop_;
};

}  // namespace qb::gtk
