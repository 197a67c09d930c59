#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../event_loop.h"
#include "../single_instance.h"

namespace qb::gtk {

// One instance per runtime folder. The first start holds a lock file there and listens on a Unix socket
// beside it; a later start connects, sends its command line and working directory as one JSON object
// ({"args": [...], "cwd": "..."}) and waits for the first to confirm with "ok". The lock, which the
// kernel drops with its holder, tells a live instance from a socket file left by a crashed run.
class SocketSingleInstance final : public SingleInstance {
 public:
  struct Claim {
    enum class Outcome {
      First,          // this process is the instance and listens for later starts
      HandedOver,     // another instance took this start: end with exit code 0
      NotClaimed,     // the folder or the socket cannot be set up: run without the guard
      NotHandedOver,  // another instance holds the folder but did not take the start
    };
    Outcome outcome;
    std::string error;
  };

  static constexpr const char* kSocketName = "instance.sock";
  static constexpr const char* kLockName = "instance.lock";
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;

  SocketSingleInstance(std::filesystem::path folder, EventLoop& loop);
  // Stops listening and gives up the folder.
  ~SocketSingleInstance() override;
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

  // Claims the folder for this process, or hands the start over to the instance that holds it. A
  // running instance that is still setting up its socket is retried until `timeout`.
  Claim start(const std::vector<std::string>& args, const std::string& cwd,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Later starts are delivered on the main thread, in the order they arrived; those that came before
  // the callback was set wait for it.
  void on_second_start(
      std::function<void(const std::vector<std::string>& args, const std::string& cwd)> cb) override;

  std::filesystem::path socket_path() const { return folder_ / kSocketName; }

 private:
  enum class Lock { Taken, Held, Failed };
  Lock take_lock();
  struct Shared;
  Claim listen_here();
  Claim hand_over(const std::vector<std::string>& args, const std::string& cwd, std::chrono::milliseconds timeout);
  static void serve(std::shared_ptr<Shared> shared, int listen_fd);

  std::filesystem::path folder_;
  std::shared_ptr<Shared> shared_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::thread server_;
};

}  // namespace qb::gtk
