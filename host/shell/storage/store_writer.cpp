#include "storage/store_writer.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "ground/event_loop.h"
#include "ground/log.h"

namespace qb {

StoreWriter::StoreWriter(EventLoop& loop) : loop_(loop), thread_([this] { serve(); }) {}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StoreWriter::run(std::function<Status()> work, std::function<void(Status)> done) {
  ++*outstanding_;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), std::move(done)});
  }
  changed_.notify_all();
}

void StoreWriter::after(std::function<void()> work) {
  if (idle()) return work();
  run([] { return ok_status(); }, [work = std::move(work)](Status) { work(); });
}

bool StoreWriter::finish(std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  const auto held = unfinished();
  if (held == 0) return true;
  log::info("[STORE] Finishing the {} store write(s) the program holds before it ends", held);
  std::unique_lock lock(mutex_);
  auto moved = write_progress::total();
  auto last_progress = Clock::now();
  for (;;) {
    if (changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return queue_.empty() && !running_; })) {
      log::info("[STORE] The store writes the program held are written");
      return true;
    }
    if (auto now_moved = write_progress::total(); now_moved != moved) {
      moved = now_moved;
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= stall) {
      log::error("[STORE] Ending with {} store write(s) unwritten: no progress for {}ms",
                 queue_.size() + (running_ ? 1 : 0), stall.count());
      return false;
    }
  }
}

std::size_t StoreWriter::unfinished() {
  std::lock_guard lock(mutex_);
  return queue_.size() + (running_ ? 1 : 0);
}

namespace {

// A job that throws (copying a large store's values can run out of memory) fails as a write that
// failed, answered to whoever queued it: nothing thrown on this thread may end the program.
Status run_job(const std::function<Status()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return make_error(fmt::format("Failed to save store: {}", e.what()));
  } catch (...) {
    return make_error("Failed to save store: an exception that is not a standard one");
  }
}

}  // namespace

void StoreWriter::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left to write
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    Status outcome = run_job(job.work);
    loop_.post([outstanding = outstanding_, done = std::move(job.done), outcome = std::move(outcome)] {
      --*outstanding;
      done(outcome);
    });
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace qb
