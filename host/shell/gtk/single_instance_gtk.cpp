#include "single_instance_gtk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "../log.h"
#include "../private_files.h"

namespace qb::gtk {
namespace {

using Callback = std::function<void(const std::vector<std::string>&, const std::string&)>;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kConnectionTimeout{2000};
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr const char* kConfirmation = "ok\n";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  auto ms = std::max<long long>(timeout.count(), 1);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only this user's own processes may take part in a hand-over.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side; false on a time-out, an error or more than `limit` bytes.
bool read_all(int fd, std::string& out, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

std::optional<SecondStart> read_second_start(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

}  // namespace

struct SocketSingleInstance::Shared {
  explicit Shared(EventLoop& l) : loop(l) {}
  EventLoop& loop;
  std::mutex mutex;
  Callback callback;
  std::vector<SecondStart> waiting;
  int stop_read = -1, stop_write = -1;

  // Main thread.
  void deliver(SecondStart start) {
    Callback cb;
    {
      std::lock_guard lock(mutex);
      if (!callback) {
        waiting.push_back(std::move(start));
        return;
      }
      cb = callback;
    }
    cb(start.args, start.cwd);
  }
};

SocketSingleInstance::SocketSingleInstance(std::filesystem::path folder, EventLoop& loop)
    : folder_(std::move(folder)), shared_(std::make_shared<Shared>(loop)) {}

SocketSingleInstance::~SocketSingleInstance() {
  if (server_.joinable()) {
    char stop = 1;
    (void)!::write(shared_->stop_write, &stop, 1);
    server_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Removed while the lock is still held, so that a newer instance's socket is never touched.
    ::unlink(socket_path().c_str());
  }
  if (shared_->stop_read >= 0) ::close(shared_->stop_read);
  if (shared_->stop_write >= 0) ::close(shared_->stop_write);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SocketSingleInstance::on_second_start(Callback cb) {
  std::vector<SecondStart> waiting;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->callback = cb;
    if (cb) waiting.swap(shared_->waiting);
  }
  for (const auto& start : waiting) cb(start.args, start.cwd);
}

SocketSingleInstance::Claim SocketSingleInstance::start(const std::vector<std::string>& args, const std::string& cwd,
                                                         std::chrono::milliseconds timeout) {
  using Outcome = Claim::Outcome;
  sockaddr_un address;
  if (!fill_address(socket_path(), address))
    return {Outcome::NotClaimed, "the socket path is too long: " + socket_path().string()};
  // Another user's folder (a shared XDG_RUNTIME_DIR) would hand this start and its links to them.
  if (Status folder = make_private_folder(folder_); !folder.ok()) return {Outcome::NotClaimed, folder.error()};

  switch (take_lock()) {
    case Lock::Taken:
      return listen_here();
    case Lock::Held:
      return hand_over(args, cwd, timeout);
    case Lock::Failed:
      break;
  }
  return {Outcome::NotClaimed, errno_text("cannot lock the lock file")};
}

SocketSingleInstance::Lock SocketSingleInstance::take_lock() {
  lock_fd_ = ::open((folder_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Lock::Failed;
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
  int lock_error = errno;
  ::close(lock_fd_);
  lock_fd_ = -1;
  errno = lock_error;
  return lock_error == EWOULDBLOCK ? Lock::Held : Lock::Failed;
}

SocketSingleInstance::Claim SocketSingleInstance::listen_here() {
  using Outcome = Claim::Outcome;
  sockaddr_un address;
  fill_address(socket_path(), address);
  // Whatever socket file is there belongs to a run that is gone: the lock is ours.
  ::unlink(socket_path().c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {Outcome::NotClaimed, errno_text("cannot create the socket")};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    Claim failed{Outcome::NotClaimed, errno_text("cannot listen on " + socket_path().string())};
    ::close(fd);
    return failed;
  }
  ::chmod(socket_path().c_str(), 0600);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    Claim failed{Outcome::NotClaimed, errno_text("cannot create the stop pipe")};
    ::close(fd);
    ::unlink(socket_path().c_str());
    return failed;
  }
  shared_->stop_read = pipe_fds[0];
  shared_->stop_write = pipe_fds[1];
  listen_fd_ = fd;
  server_ = std::thread(serve, shared_, fd);
  return {Outcome::First, {}};
}

SocketSingleInstance::Claim SocketSingleInstance::hand_over(const std::vector<std::string>& args,
                                                             const std::string& cwd,
                                                             std::chrono::milliseconds timeout) {
  using Outcome = Claim::Outcome;
  sockaddr_un address;
  fill_address(socket_path(), address);
  std::string message = nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {Outcome::NotHandedOver, errno_text("cannot create a socket")};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      int connect_error = errno;
      ::close(fd);
      // The running instance holds the lock but may not listen yet.
      bool starting = connect_error == ECONNREFUSED || connect_error == ENOENT || connect_error == EAGAIN;
      if (starting && Clock::now() + kRetryPause < deadline) {
        std::this_thread::sleep_for(kRetryPause);
        // Or it was ending: once its lock is free, this start is the first.
        if (take_lock() == Lock::Taken) return listen_here();
        continue;
      }
      errno = connect_error;
      return {Outcome::NotHandedOver, errno_text("cannot reach the running instance")};
    }
    if (!peer_is_this_user(fd)) {
      ::close(fd);
      return {Outcome::NotHandedOver, "the socket " + socket_path().string() + " belongs to another user"};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    set_timeouts(fd, left);
    std::string reply;
    bool sent = send_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
    bool answered = sent && read_all(fd, reply, 64);
    ::close(fd);
    if (answered && reply == kConfirmation) return {Outcome::HandedOver, {}};
    // Closed unanswered: an instance that is ending keeps its socket open after it stopped serving.
    // Once its lock is free, this start is the first.
    if (Clock::now() + kRetryPause < deadline) {
      std::this_thread::sleep_for(kRetryPause);
      if (take_lock() == Lock::Taken) return listen_here();
      continue;
    }
    return {Outcome::NotHandedOver, "the running instance did not take the start"};
  }
}

void SocketSingleInstance::serve(std::shared_ptr<Shared> shared, int listen_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {shared->stop_read, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors and the like: wait a little rather than spin.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    if (!peer_is_this_user(fd)) {
      log::warn("[SINGLE_INSTANCE] Refused a second start from another user");
      ::close(fd);
      continue;
    }
    set_timeouts(fd, kConnectionTimeout);
    std::string text;
    std::optional<SecondStart> start;
    if (read_all(fd, text, kMaxMessageBytes)) start = read_second_start(text);
    if (start) {
      shared->loop.post([shared, start = std::move(*start)]() mutable { shared->deliver(std::move(start)); });
      send_all(fd, kConfirmation);
    } else {
      // The message may hold links with tokens: never its text.
      log::warn("[SINGLE_INSTANCE] Ignored a second start whose message could not be read ({} bytes)", text.size());
    }
    ::close(fd);
  }
}

}  // namespace qb::gtk
