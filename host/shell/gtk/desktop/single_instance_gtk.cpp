#include "gtk/desktop/single_instance_gtk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ground/log.h"
#include "ground/private_files.h"

namespace qb::gtk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kConnectionTimeout{2000};
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr const char* kEnding = "ending\n";

std::atomic<bool> ending_signal{false};

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A name in the folder the descriptor holds open: short whatever the folder's path, and resolved in
// this process only.
std::string through(int folder_fd, const std::string& name) { return fmt::format("/proc/self/fd/{}/{}", folder_fd, name); }

socklen_t fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::size_t length = std::min(path.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path, path.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
}

// Closes the folder to group and others where it is this user's (the start narrows them anyway);
// answers whether only this user can open it now.
bool only_this_user(int folder_fd) {
  struct stat st;
  if (::fstat(folder_fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && (::fchmod(folder_fd, st.st_mode & 07700) != 0 || ::fstat(folder_fd, &st) != 0))
    return false;
  return (st.st_mode & 077) == 0;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  auto ms = std::max<long long>(timeout.count(), 1);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only this user's own processes take part in a hand-over (root reaches any folder).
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

enum class Read { Whole, TooLarge, Failed };

// Reads until the peer closes its side.
Read read_all(int fd, std::string& out, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return Read::Whole;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Read::Failed;
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) return Read::TooLarge;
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

std::string reply_line(const StartAnswer& answer) {
  std::string line = answer.kind == StartAnswer::Kind::Taken ? "ok" : "refused";
  if (!answer.note.empty()) line += " " + answer.note.substr(0, answer.note.find('\n'));
  return line + "\n";
}

struct Reply {
  enum class Kind { None, Taken, Refused, Ending } kind = Kind::None;
  std::string text;
};

// A reply without its line end is none: the instance closed before it had answered.
Reply read_reply(const std::string& text) {
  auto end = text.find('\n');
  if (end == std::string::npos) return {};
  std::string line = text.substr(0, end);
  auto space = line.find(' ');
  std::string word = line.substr(0, space);
  std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (word == "ok") return {Reply::Kind::Taken, rest};
  if (word == "refused") return {Reply::Kind::Refused, rest};
  if (word == "ending") return {Reply::Kind::Ending, {}};
  return {};
}

struct PendingReply {
  std::mutex mutex;
  std::condition_variable done;
  bool taking = false;     // the main loop has begun to answer: its answer is the one
  bool abandoned = false;  // the start was answered without the main loop, which leaves it alone
  std::optional<std::string> line;
};

}  // namespace

struct SocketSingleInstance::Shared {
  Shared(EventLoop& l, std::chrono::milliseconds wait) : loop(l), answer_wait(wait) {}
  EventLoop& loop;
  const std::chrono::milliseconds answer_wait;
  std::mutex mutex;
  Callback callback;
  std::vector<SecondStart> waiting;
  std::atomic<bool> ending{false};
  int stop_read = -1, stop_write = -1;
  log::RepeatedLine from_others;

  bool is_ending() const { return ending.load() || ending_signal.load(); }

  // Main thread: the instance's answer. The end is asked for on this thread too (a tray choice, a
  // command of the page, a signal's handler ran before it), so a start is taken only if it came first.
  std::string take(SecondStart start) {
    if (is_ending()) return kEnding;
    Callback cb;
    {
      std::lock_guard lock(mutex);
      if (!callback) {
        waiting.push_back(std::move(start));
        return reply_line(StartAnswer::taken());
      }
      cb = callback;
    }
    return reply_line(cb(start.args, start.cwd));
  }

  // Server thread: asks the main loop and waits for its answer. A start is told it was taken only
  // once the main loop took it.
  std::string answer_through_loop(std::shared_ptr<Shared> self, SecondStart start) {
    auto pending = std::make_shared<PendingReply>();
    loop.post([self, pending, start = std::move(start)]() mutable {
      {
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) return;
        pending->taking = true;
      }
      auto line = self->take(std::move(start));
      {
        std::lock_guard lock(pending->mutex);
        pending->line = std::move(line);
      }
      pending->done.notify_one();
    });
    auto until = Clock::now() + answer_wait;
    std::unique_lock lock(pending->mutex);
    // In short waits: an instance that begins to end meanwhile may never run the loop again.
    for (;;) {
      if (pending->done.wait_for(lock, kRetryPause, [&] { return pending->line.has_value(); })) return *pending->line;
      if (pending->taking) continue;
      if (is_ending()) {
        pending->abandoned = true;
        return kEnding;
      }
      if (Clock::now() >= until) {
        pending->abandoned = true;
        double seconds = static_cast<double>(answer_wait.count()) / 1000;
        log::warn("[SINGLE_INSTANCE] Refused a later start: the main loop did not take it within {:g} s", seconds);
        return reply_line(StartAnswer::refused(fmt::format("it did not take it within {:g} s", seconds)));
      }
    }
  }

  // Server thread: the answer to one connection.
  std::string answer(std::shared_ptr<Shared> self, int fd) {
    std::string text;
    switch (read_all(fd, text, kMaxMessageBytes)) {
      case Read::TooLarge: {
        auto limit = fmt::format("larger than {} MiB", kMaxMessageBytes >> 20);
        log::warn("[SINGLE_INSTANCE] Refused a later start whose command line is {}", limit);
        return reply_line(StartAnswer::refused("its command line is " + limit));
      }
      case Read::Failed:
        log::warn("[SINGLE_INSTANCE] Refused a later start whose command line did not arrive whole ({} bytes)",
                  text.size());
        return reply_line(StartAnswer::refused("its command line did not arrive whole"));
      case Read::Whole:
        break;
    }
    auto start = read_second_start(text);
    if (!start) {
      // The message may hold links with tokens: never its text.
      log::warn("[SINGLE_INSTANCE] Refused a later start whose message could not be read ({} bytes)", text.size());
      return reply_line(StartAnswer::refused("its message is not a start of this program"));
    }
    if (is_ending()) return kEnding;
    return answer_through_loop(std::move(self), std::move(*start));
  }
};

void SocketSingleInstance::note_ending_signal() noexcept { ending_signal.store(true); }

std::string SocketSingleInstance::runtime_lock_name(dev_t device, ino_t inode) {
  return fmt::format("store-{:x}-{:x}.lock", static_cast<unsigned long long>(device),
                     static_cast<unsigned long long>(inode));
}

SocketSingleInstance::SocketSingleInstance(std::filesystem::path store, std::filesystem::path runtime, EventLoop& loop,
                                           std::chrono::milliseconds answer_wait)
    : store_(std::move(store)), runtime_(std::move(runtime)), shared_(std::make_shared<Shared>(loop, answer_wait)) {}

SocketSingleInstance::~SocketSingleInstance() {
  close_address();
  if (shared_->stop_read >= 0) ::close(shared_->stop_read);
  if (shared_->stop_write >= 0) ::close(shared_->stop_write);
  for (auto& place : places_) {
    if (place.lock_fd >= 0) ::close(place.lock_fd);
    if (place.folder_fd >= 0) ::close(place.folder_fd);
  }
}

void SocketSingleInstance::on_second_start(Callback cb) {
  std::vector<SecondStart> waiting;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->callback = cb;
    if (cb) waiting.swap(shared_->waiting);
  }
  for (const auto& start : waiting) (void)cb(start.args, start.cwd);
}

void SocketSingleInstance::stop_taking_starts() { shared_->ending.store(true); }

void SocketSingleInstance::close_address() {
  shared_->ending.store(true);
  if (server_.joinable()) {
    char stop = 1;
    (void)!::write(shared_->stop_write, &stop, 1);
    server_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  // Still the lock's holder: nobody else may have bound the name meanwhile.
  if (listening_at_) (void)::unlinkat(listening_at_->folder_fd, listening_at_->socket_name.c_str(), 0);
  listening_at_ = nullptr;
}

namespace {

enum class OneLock { Taken, Held, Failed };

OneLock lock_in(int folder_fd, const std::string& name, int& lock_fd, std::string& error) {
  if (lock_fd >= 0) return OneLock::Taken;
  int fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_fd = fd;
    return OneLock::Taken;
  }
  int why = errno;
  if (fd >= 0) ::close(fd);
  if (why == EWOULDBLOCK) return OneLock::Held;
  error = std::strerror(why);
  return OneLock::Failed;
}

}  // namespace

SocketSingleInstance::Lock SocketSingleInstance::take_locks() {
  auto take = [](Place& place) {
    if (place.folder_fd < 0) return OneLock::Failed;
    return lock_in(place.folder_fd, place.lock_name, place.lock_fd, place.error);
  };
  auto& [store, runtime] = places_;
  auto in_store = take(store);
  if (in_store == OneLock::Held) return Lock::Held;
  // Taken too where the store's can be: a start that cannot take the store's lock (a file of another
  // user's there, a read-only folder) still meets the instance here.
  auto in_runtime = take(runtime);
  if (in_runtime == OneLock::Held) {
    if (store.lock_fd >= 0) ::close(std::exchange(store.lock_fd, -1));
    return Lock::Held;
  }
  return in_store == OneLock::Failed && in_runtime == OneLock::Failed ? Lock::None : Lock::Taken;
}

SocketSingleInstance::Claim SocketSingleInstance::start(const std::vector<std::string>& args, const std::string& cwd,
                                                         std::chrono::milliseconds timeout) {
  using Outcome = Claim::Outcome;
  auto open_folder = [](Place& place, const std::filesystem::path& folder) {
    place.folder = folder;
    // Missing folders are made closed to others. A link to a folder is what it leads to now.
    auto made = make_private_folder(folder);
    place.folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (place.folder_fd < 0) place.error = made.ok() ? std::strerror(errno) : made.error();
  };
  auto& [store, runtime] = places_;
  store.lock_name = kLockName;
  store.socket_name = kSocketName;
  open_folder(store, store_);
  struct stat identity;
  if (store.folder_fd >= 0 && ::fstat(store.folder_fd, &identity) == 0) {
    runtime.lock_name = runtime_lock_name(identity.st_dev, identity.st_ino);
    runtime.socket_name = runtime.lock_name.substr(0, runtime.lock_name.size() - 5) + ".sock";
    open_folder(runtime, runtime_);
  } else {
    runtime.error = "the store's folder cannot be opened";
  }
  switch (take_locks()) {
    case Lock::Taken:
      return listen_here();
    case Lock::Held:
      return hand_over(args, cwd, timeout);
    case Lock::None:
      break;
  }
  auto file = [](const Place& place, const std::filesystem::path& folder) {
    return place.lock_name.empty() ? "a lock in " + folder.string() : (folder / place.lock_name).string();
  };
  return {Outcome::NoLock, fmt::format("cannot lock {} ({}), nor {} ({})", file(store, store_), store.error,
                                       file(runtime, runtime_), runtime.error)};
}

SocketSingleInstance::Claim SocketSingleInstance::listen_here() {
  using Outcome = Claim::Outcome;
  // The lock is ours whatever happens below: no second instance runs on this store. The socket goes
  // beside the store's lock, which every start of this store reaches whatever its runtime folder.
  std::string error = "no folder of its locks is closed to other users";
  for (auto& place : places_) {
    if (place.lock_fd < 0 || !only_this_user(place.folder_fd)) continue;
    auto shown = (place.folder / place.socket_name).string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {Outcome::First, errno_text("cannot create the socket")};
    // Left by an instance that is gone: only the lock's holder replaces it.
    (void)::unlinkat(place.folder_fd, place.socket_name.c_str(), 0);
    sockaddr_un address;
    socklen_t length = fill_address(through(place.folder_fd, place.socket_name), address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
      error = errno_text("cannot listen at " + shown);
      ::close(fd);
      continue;
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      Claim failed{Outcome::First, errno_text("cannot create the stop pipe")};
      ::close(fd);
      return failed;
    }
    shared_->stop_read = pipe_fds[0];
    shared_->stop_write = pipe_fds[1];
    listen_fd_ = fd;
    listening_at_ = &place;
    server_ = std::thread(serve, shared_, fd);
    return {Outcome::First, {}};
  }
  return {Outcome::First, error};
}

SocketSingleInstance::Claim SocketSingleInstance::hand_over(const std::vector<std::string>& args,
                                                             const std::string& cwd,
                                                             std::chrono::milliseconds timeout) {
  using Outcome = Claim::Outcome;
  std::string message = nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
  auto began = Clock::now();
  auto deadline = began + timeout;
  for (;;) {
    std::string unreached;
    Reply reply;
    // The instance listens beside one of its locks; each folder is this user's alone, and both sides
    // check the other.
    for (const auto& place : places_) {
      if (place.folder_fd < 0 || place.socket_name.empty()) continue;
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return {Outcome::NotHandedOver, errno_text("cannot create a socket")};
      sockaddr_un address;
      socklen_t length = fill_address(through(place.folder_fd, place.socket_name), address);
      auto shown = (place.folder / place.socket_name).string();
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // Not listening yet, or just stopped; a file left by an instance that is gone.
        if (unreached.empty()) unreached = errno_text("cannot reach the running instance at " + shown);
        ::close(fd);
        continue;
      }
      if (!peer_is_this_user(fd)) {
        unreached = "the socket " + shown + " is another user's";
        ::close(fd);
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The instance answers within its wait for its main loop.
      set_timeouts(fd, std::max(left, kAnswerWait + kConnectionTimeout));
      // An instance that refuses a message too large for it stops reading it, and still answers.
      (void)send_all(fd, message);
      ::shutdown(fd, SHUT_WR);
      std::string text;
      (void)read_all(fd, text, kMaxReplyBytes);
      ::close(fd);
      reply = read_reply(text);
      break;
    }
    switch (reply.kind) {
      case Reply::Kind::Taken:
        return {Outcome::HandedOver, {}, reply.text};
      case Reply::Kind::Refused:
        return {Outcome::Refused, reply.text};
      case Reply::Kind::Ending:
        deadline = std::max(deadline, began + kEndingWait);
        break;
      case Reply::Kind::None:
        // Closed unanswered: an instance of an earlier build that is ending.
        break;
    }
    if (Clock::now() + kRetryPause >= deadline) {
      if (reply.kind == Reply::Kind::Ending) return {Outcome::NotHandedOver, "the running instance is still ending"};
      return {Outcome::NotHandedOver, unreached.empty() ? "the running instance did not take the start" : unreached};
    }
    std::this_thread::sleep_for(kRetryPause);
    // Once the locks are free, this start is the first.
    if (take_locks() == Lock::Taken) return listen_here();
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
      if (auto count = shared->from_others.occur(); count == 1)
        log::warn("[SINGLE_INSTANCE] Refused a second start from another user");
      else if (count > 1)
        log::warn("[SINGLE_INSTANCE] Refused a second start from another user ({} since the last such line)", count);
      ::close(fd);
      continue;
    }
    set_timeouts(fd, kConnectionTimeout);
    send_all(fd, shared->answer(shared, fd));
    ::close(fd);
  }
}

}  // namespace qb::gtk
