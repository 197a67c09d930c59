#pragma once

#include <thread>

#include "ground/event_loop.h"

namespace qb::gtk {

// The GTK main loop. post() queues an idle source whose destroy notify owns the callable.
class GtkLoop final : public EventLoop {
 public:
  GtkLoop();
  void post(std::function<void()> work) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void quit(int exit_code) override;
  int run();

 private:
  std::thread::id main_thread_;
  int exit_code_ = 0;
  bool quitting_ = false;
};

}  // namespace qb::gtk
