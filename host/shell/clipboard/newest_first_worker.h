#pragma once
// One thread that runs jobs one at a time, the newest first, for work too long for the thread that
// asks (an image's decode). Each job names the clipboard's generation its content was fetched in. A
// job is dropped, without running, once a newer one waits beside it or the clipboard has moved past
// its generation: its content is no longer the clipboard's. So a burst of large copies holds the
// bytes of the one job under way and of the newest waiting, not of every copy in the burst.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qb {

class NewestFirstWorker {
 public:
  struct Job {
    std::uint64_t generation = 0;
    std::function<void()> run;   // on the worker's thread
    // Instead of `run`, once: on the thread that pushes a newer job, on the worker's, or on the one
    // that ends the worker. The job is destroyed, with what it holds, right after.
    std::function<void()> drop;
    // After a `run` that threw, once, on the worker's thread, with what it threw (`drop` without it):
    // the job's asker gets an answer, and the worker goes on with the next job.
    std::function<void(const std::string& what)> fail;
  };

  // `current` answers the clipboard's generation now, from any thread.
  NewestFirstWorker(std::string thread_name, std::function<std::uint64_t()> current);
  // From any thread, the worker's own too. The job under way finishes; every job still waiting is
  // dropped.
  ~NewestFirstWorker();
  NewestFirstWorker(const NewestFirstWorker&) = delete;
  NewestFirstWorker& operator=(const NewestFirstWorker&) = delete;

  // Any thread. The waiting jobs older than this one are dropped here.
  void push(Job job);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace qb
