#pragma once

#include <atomic>

#include "../event_loop.h"
#include "../key_sender.h"

namespace qb::gtk {

// The paste shortcut through the X server's XTEST extension, on GDK's display. The display is
// touched on the main thread only: a call from a worker waits for the loop.
//
// A key the keyboard map lacks (a map without Insert) is typed on a spare key code mapped to it for
// the moment; the map is restored a while later, once the receiver has read the key with it.
class XTestKeySender final : public KeySender {
 public:
  explicit XTestKeySender(EventLoop& loop) : loop_(loop) {}
  std::string_view name() const override { return "XTest"; }
  Result<FocusedWindow> focused_window() override;
  Status send() override;
  void remember_active_window() override;
  std::uint64_t remembered_window() override { return remembered_; }
  Status activate(std::uint64_t window) override;

 private:
  EventLoop& loop_;
  std::atomic<std::uint64_t> remembered_{0};
};

}  // namespace qb::gtk
