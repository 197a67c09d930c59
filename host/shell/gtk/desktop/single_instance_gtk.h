#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "life/event_loop.h"
#include "services/single_instance.h"

namespace qb::gtk {

// One instance per folder (the store's): the first start holds a lock file there and listens at an
// address named after that file; a later start connects, sends its command line and working directory
// as one JSON object ({"args": [...], "cwd": "..."}) and reads the one line of the answer: "ok" (with
// a note for the user after it, if any), "refused <why>", or "ending" from an instance that has begun
// to end, whose lock it then waits for. The lock, which the kernel drops with its holder, decides who
// runs; the address is in Linux's abstract namespace, which fits however long the folder's path is,
// and both sides check that the other is this user.
class SocketSingleInstance final : public SingleInstance {
 public:
  struct Claim {
    enum class Outcome {
      First,          // this process is the instance (`error`: later starts cannot reach it)
      HandedOver,     // another instance took this start (`note`: what to tell the user): exit code 0
      Refused,        // another instance runs and refused this start (`error` says why)
      NotClaimed,     // the lock file cannot be used: run without the guard
      NotHandedOver,  // another instance holds the lock but did not take the start
    };
    Outcome outcome;
    std::string error;
    std::string note = {};
  };

  static constexpr const char* kLockName = "instance.lock";
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;
  // How long a start waits for an instance that has begun to end.
  static constexpr std::chrono::seconds kEndingWait{30};

  // How long the instance waits for its main loop to take a start; past it the start is refused.
  static constexpr std::chrono::milliseconds kAnswerWait{10000};

  SocketSingleInstance(std::filesystem::path folder, EventLoop& loop,
                       std::chrono::milliseconds answer_wait = kAnswerWait);
  // Stops listening and gives up the folder.
  ~SocketSingleInstance() override;
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

  // Claims the folder for this process, or hands the start over to the instance that holds it. A
  // running instance that is still setting up its socket is retried until `timeout`.
  Claim start(const std::vector<std::string>& args, const std::string& cwd,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Later starts are delivered on the main thread, in the order they arrived, and told its answer;
  // those that came before the callback was set wait for it (and are told they were taken).
  void on_second_start(Callback cb) override;
  void stop_taking_starts() override;

  // Called from the handler of a signal that ends the program, before the main loop hears of it: from
  // then on no start is taken. Async-signal-safe.
  static void note_ending_signal() noexcept;

  // The abstract address (without its leading NUL) of the instance that locks `folder`'s lock file;
  // empty while there is none.
  static std::string address_of(const std::filesystem::path& folder);

 private:
  enum class Lock { Taken, Held, Failed };
  Lock take_lock();
  struct Shared;
  Claim listen_here();
  Claim hand_over(const std::vector<std::string>& args, const std::string& cwd, std::chrono::milliseconds timeout);
  static void serve(std::shared_ptr<Shared> shared, int listen_fd);

  std::filesystem::path folder_;
  std::shared_ptr<Shared> shared_;
  std::string address_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::thread server_;
};

}  // namespace qb::gtk
