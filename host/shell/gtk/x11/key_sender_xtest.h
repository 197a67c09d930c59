#pragma once

#include <atomic>

#include <gdk/gdk.h>

#include "ground/event_loop.h"
#include "services/key_sender.h"

namespace qb::gtk {

// The paste shortcut through the X server's XTEST extension, on GDK's display. The display is
// touched on the main thread only: a call from a worker waits for the loop. Made on the main thread
// once the display is open; from then on it follows the window the window manager calls active.
//
// A key the keyboard map lacks (a map without Insert) is typed on a spare key code mapped to it for
// the moment; the map is restored a while later, once the receiver has read the key with it.
class XTestKeySender final : public KeySender {
 public:
  explicit XTestKeySender(EventLoop& loop);
  ~XTestKeySender() override;
  std::string_view name() const override { return "XTest"; }
  Result<FocusedWindow> focused_window() override;
  Status send() override;
  int process_of(const FocusedWindow& target) override;
  void remember_focus() override;
  Status give_focus_back() override;
  std::uint64_t last_active_window() override;
  Status activate(std::uint64_t window) override;

  // A spare key code mapped to a key the map lacks (X's KeyCode and KeySym). Main thread only.
  struct Borrowed {
    unsigned char keycode = 0;  // 0: none borrowed
    unsigned long keysym = 0;
    guint timer = 0;
  };

 private:
  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent* event, gpointer self);
  void note_active_window();  // main thread

  EventLoop& loop_;
  GdkWindow* root_ = nullptr;
  unsigned long active_atom_ = 0;
  std::atomic<std::uint64_t> last_active_{0};
  Borrowed borrowed_;
  // Main thread only: what had the focus at remember_focus (its client, the window that had it, or
  // PointerRoot).
  std::uint64_t focus_client_ = 0, focus_window_ = 0;
  std::atomic<std::uint64_t> focus_client_at_show_{0};
};

}  // namespace qb::gtk
