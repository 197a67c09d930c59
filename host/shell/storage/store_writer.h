#pragma once
// The store files' writer: one thread that serialises and writes them, one job after another, so that
// the main thread never waits for a large file; and the bounded wait for what it holds when the
// program ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ground/result.h"
#include "storage/write_progress.h"

namespace qb {

class EventLoop;

// Store file work, one job after another on a thread of its own, so that serialising and writing a
// large file never holds up the main thread. Jobs run in the order they were queued and their outcomes
// come back on the main thread in that order; a job queued later never starts before an earlier one
// has ended, so writes to one file never overlap.
class StoreWriter {
 public:
  explicit StoreWriter(EventLoop& loop);
  // Finishes what is queued first.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Main thread: runs `work` on the writer's thread, then `done` with its outcome on the main thread.
  // A `work` that throws fails as a failed save does, and the jobs after it run.
  void run(std::function<Status()> work, std::function<void(Status)> done);
  // Main thread: runs `work` on the main thread once every job queued before has answered; at once
  // when none is outstanding.
  void after(std::function<void()> work);
  // Main thread: no job is queued, running, or waiting to answer.
  bool idle() const { return *outstanding_ == 0; }
  // For the end of the program, once the loop no longer runs (a quit, a lost display): blocks until
  // every queued job has run (their answers stay queued on the loop), or until the jobs have moved no
  // byte towards their files for `stall` (write_progress.h), since no end may wait for ever. Logs what
  // became of them; answers whether every job ran. Any thread but the writer's.
  bool finish(std::chrono::milliseconds stall = write_progress::kStall);
  // Jobs queued or running now. Any thread.
  std::size_t unfinished();

 private:
  struct Job {
    std::function<Status()> work;
    std::function<void(Status)> done;
  };
  void serve();

  EventLoop& loop_;
  // Main thread only; shared with the answers on their way, which may outlive the writer.
  std::shared_ptr<std::size_t> outstanding_ = std::make_shared<std::size_t>(0);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qb
