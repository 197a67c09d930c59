#pragma once
// The one door onto the main thread. GTK and WebKit are touched on the main thread only; other threads
// post work here. The main thread never waits on a worker.

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace qb {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Queues the callable to run on the main thread; safe from any thread.
  virtual void post(std::function<void()> work) = 0;
  // Queues the callable to run on the main thread once the delay has passed; safe from any thread.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // Ends the loop; run() returns the code.
  virtual void quit(int exit_code) = 0;

  // Runs the callable on the main thread and waits for its answer. Called on the main thread it runs
  // the callable at once.
  template <class F>
  auto post_and_wait(F&& work) -> decltype(work()) {
    using R = decltype(work());
    if (on_main_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto answer = task->get_future();
    post([task] { (*task)(); });
    return answer.get();
  }
};

}  // namespace qb
