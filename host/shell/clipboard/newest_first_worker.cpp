#include "clipboard/newest_first_worker.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

namespace qb {

namespace {

// Nothing thrown on the worker's thread may end the program: a job that throws (a decode that runs
// out of memory) is answered with what it threw.
void run_job(NewestFirstWorker::Job& job) {
  std::string what;
  try {
    job.run();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception that is not a standard one";
  }
  if (job.fail) job.fail(what);
  else job.drop();
}

}  // namespace

struct NewestFirstWorker::State {
  std::function<std::uint64_t()> current;
  std::mutex lock;
  std::condition_variable woken;
  std::vector<Job> waiting;  // in the order pushed
  bool stopping = false;

  // Jobs are run, dropped and destroyed outside the lock: one may hold the last owner of the worker.
  static void run(const std::shared_ptr<State>& self, const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
      std::optional<Job> next;
      std::vector<Job> dropped;
      {
        std::unique_lock hold(self->lock);
        self->woken.wait(hold, [&] { return self->stopping || !self->waiting.empty(); });
        if (self->stopping) return;  // the end took what waited
        // The newest; of equal generations the last pushed.
        auto newest = self->waiting.begin();
        for (auto at = newest; at != self->waiting.end(); ++at)
          if (at->generation >= newest->generation) newest = at;
        const std::uint64_t now = self->current();
        if (newest->generation >= now) {
          next.emplace(std::move(*newest));
          self->waiting.erase(newest);
        }
        // What is left is older than the newest, or than the clipboard's content.
        auto older = std::stable_partition(self->waiting.begin(), self->waiting.end(), [&](const Job& job) {
          return next && job.generation >= next->generation;
        });
        std::move(older, self->waiting.end(), std::back_inserter(dropped));
        self->waiting.erase(older, self->waiting.end());
      }
      for (Job& job : dropped) job.drop();
      dropped.clear();
      if (next) run_job(*next);
    }
  }
};

NewestFirstWorker::NewestFirstWorker(std::string thread_name, std::function<std::uint64_t()> current)
    : state_(std::make_shared<State>()) {
  state_->current = std::move(current);
  thread_ = std::thread([state = state_, name = std::move(thread_name)] { State::run(state, name); });
}

NewestFirstWorker::~NewestFirstWorker() {
  std::vector<Job> waiting;
  {
    std::lock_guard hold(state_->lock);
    state_->stopping = true;
    waiting.swap(state_->waiting);
  }
  state_->woken.notify_all();
  for (Job& job : waiting) job.drop();
  waiting.clear();
  // On the worker's own thread the thread keeps the state alive and ends once its job is done.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void NewestFirstWorker::push(Job job) {
  std::vector<Job> dropped;
  {
    std::lock_guard hold(state_->lock);
    if (state_->stopping) {
      dropped.push_back(std::move(job));
    } else {
      auto older = std::stable_partition(state_->waiting.begin(), state_->waiting.end(),
                                         [&](const Job& waiting) { return waiting.generation >= job.generation; });
      std::move(older, state_->waiting.end(), std::back_inserter(dropped));
      state_->waiting.erase(older, state_->waiting.end());
      state_->waiting.push_back(std::move(job));
    }
  }
  state_->woken.notify_one();
  for (Job& old : dropped) old.drop();
}

}  // namespace qb
