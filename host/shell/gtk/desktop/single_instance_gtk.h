#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/hand_over_wait.h"
#include "ground/event_loop.h"
#include "services/single_instance.h"
#include "storage/write_progress.h"

namespace qb::gtk {

// One instance per store: the first start holds the store's lock file, `instance.lock` in the store's
// folder, and one for that store in the runtime folder (named after the store folder's device and
// inode), as many of the two as it can take: a start that can take neither is refused, and one that
// finds either held is a later start. The instance listens at a socket file beside its store lock
// (or, where it cannot, beside its runtime lock), in a folder only this user can open, bound and
// reached through /proc/self/fd/<folder>/<name>, which fits however long the folder's path is and
// which every network namespace that sees the files reaches. A later start connects, sends its
// command line and working directory as one JSON object ({"args": [...], "cwd": "..."}) and reads the
// one line of the answer: "ok" (with a note for the user after it, if any), "refused <why>", or
// "ending" from an instance that has begun to end, whose locks it then waits for. Both sides check
// that the other is this user.
class SocketSingleInstance final : public SingleInstance {
 public:
  struct Claim {
    enum class Outcome {
      First,          // this process is the instance (`error`: later starts cannot reach it)
      HandedOver,     // another instance took this start (`note`: what to tell the user): exit code 0
      Refused,        // another instance runs and refused this start (`error` says why)
      NoLock,         // no lock for the store can be had (`error` names the files and why): never run
      NotHandedOver,  // another instance holds the lock but did not take the start
    };
    Outcome outcome;
    std::string error;
    std::string note = {};
  };

  static constexpr const char* kLockName = "instance.lock";
  static constexpr const char* kSocketName = "instance.sock";
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;
  // How long a start waits for an instance that has begun to end: as long as its end may take by its
  // own bounds (the quit's wait for the page's writes, the clipboard's hand-over, the store writer's
  // last writes), and a margin for a busy machine.
  static constexpr std::chrono::milliseconds kEndingWait =
      write_progress::kQuitCap + hand_over::Bounds{}.cap + write_progress::kStall + std::chrono::seconds(10);

  // How long the instance waits for its main loop to take a start; past it the start is refused.
  static constexpr std::chrono::milliseconds kAnswerWait{10000};

  // `store`: the store's folder; `runtime`: the user's runtime folder for the program.
  SocketSingleInstance(std::filesystem::path store, std::filesystem::path runtime, EventLoop& loop,
                       std::chrono::milliseconds answer_wait = kAnswerWait);
  // Stops listening and gives up the store.
  ~SocketSingleInstance() override;
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

  // Claims the store for this process, or hands the start over to the instance that holds it. A
  // running instance that is still setting up its socket is retried until `timeout`.
  Claim start(const std::vector<std::string>& args, const std::string& cwd,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Later starts are delivered on the main thread, in the order they arrived, and told its answer;
  // those that came before the callback was set wait for it (and are told they were taken).
  void on_second_start(Callback cb) override;
  void stop_taking_starts() override;
  void close_address() override;

  // Called from the handler of a signal that ends the program, before the main loop hears of it: from
  // then on no start is taken. Async-signal-safe.
  static void note_ending_signal() noexcept;

  // The name of the lock (and, with ".sock" for ".lock", of the socket) for the store whose folder has
  // this identity, in the runtime folder.
  static std::string runtime_lock_name(dev_t device, ino_t inode);

 private:
  // A lock file and the socket beside it, in a folder held open.
  struct Place {
    std::filesystem::path folder;
    std::string lock_name, socket_name;
    int folder_fd = -1;
    int lock_fd = -1;
    std::string error;  // why the lock could not be taken
  };
  enum class Lock { Taken, Held, None };
  Lock take_locks();
  struct Shared;
  Claim listen_here();
  Claim hand_over(const std::vector<std::string>& args, const std::string& cwd, std::chrono::milliseconds timeout);
  static void serve(std::shared_ptr<Shared> shared, int listen_fd);

  std::filesystem::path store_, runtime_;
  std::shared_ptr<Shared> shared_;
  Place places_[2];  // the store's, the runtime folder's
  Place* listening_at_ = nullptr;
  int listen_fd_ = -1;
  std::thread server_;
};

}  // namespace qb::gtk
