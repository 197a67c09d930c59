#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "gtk/single_instance_gtk.h"

namespace qb {
namespace {

using gtk::SocketSingleInstance;
using Outcome = SocketSingleInstance::Claim::Outcome;
using std::chrono::milliseconds;
using testing::FakeLoop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Start {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Start&) const = default;
};

// A runtime folder of its own, and the main loop the first instance delivers to.
struct GuardFixture {
  std::filesystem::path folder;
  FakeLoop loop;

  GuardFixture() {
    static int serial = 0;
    folder = std::filesystem::temp_directory_path() /
             ("qb-si-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)) / "com.quillbox.clipboardapp";
    std::filesystem::remove_all(folder.parent_path());
  }
  ~GuardFixture() { std::filesystem::remove_all(folder.parent_path()); }

  // The folder as a running instance leaves it: this user's own, closed to others.
  void make_folder() {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }

  std::unique_ptr<SocketSingleInstance> guard() { return std::make_unique<SocketSingleInstance>(folder, loop); }

  // A later start of the program: its own guard in the same folder.
  SocketSingleInstance::Claim second_start(std::vector<std::string> args, std::string cwd,
                                           milliseconds timeout = milliseconds(3000)) {
    FakeLoop its_loop;
    SocketSingleInstance later(folder, its_loop);
    return later.start(args, cwd, timeout);
  }

  // Sends raw bytes to the socket and answers the reply.
  std::string send_raw(const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / SocketSingleInstance::kSocketName).c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
    (void)!::write(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
  }
};

std::function<void(const std::vector<std::string>&, const std::string&)> record_into(std::vector<Start>& starts) {
  return [&starts](const std::vector<std::string>& args, const std::string& cwd) { starts.push_back({args, cwd}); };
}

TEST(SingleInstance, ALaterStartHandsItsCommandLineToTheFirstOnTheMainThread) {
  GuardFixture f;
  auto first = f.guard();
  ASSERT_EQ(first->start({"quillbox"}, "/").outcome, Outcome::First);
  EXPECT_EQ(std::filesystem::status(f.folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::vector<Start> starts;
  first->on_second_start(record_into(starts));

  auto claim = f.second_start({"/usr/bin/quillbox", "quillbox://auth/callback#access_token=SECRET", "ü \"q\""},
                              "/home/someone/work dir");
  EXPECT_EQ(claim.outcome, Outcome::HandedOver) << claim.error;
  EXPECT_THAT(starts, IsEmpty());  // delivered through the main loop only
  f.loop.run_pending();
  EXPECT_THAT(starts, ElementsAre(Start{{"/usr/bin/quillbox", "quillbox://auth/callback#access_token=SECRET", "ü \"q\""},
                                        "/home/someone/work dir"}));

  EXPECT_EQ(f.second_start({"quillbox", "two"}, "/a").outcome, Outcome::HandedOver);
  EXPECT_EQ(f.second_start({"quillbox", "three"}, "/b").outcome, Outcome::HandedOver);
  f.loop.run_pending();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1], (Start{{"quillbox", "two"}, "/a"}));
  EXPECT_EQ(starts[2], (Start{{"quillbox", "three"}, "/b"}));
}

TEST(SingleInstance, StartsThatCameBeforeTheCallbackWaitForIt) {
  GuardFixture f;
  auto first = f.guard();
  ASSERT_EQ(first->start({"quillbox"}, "/").outcome, Outcome::First);
  ASSERT_EQ(f.second_start({"quillbox", "one"}, "/").outcome, Outcome::HandedOver);
  ASSERT_EQ(f.second_start({"quillbox", "two"}, "/").outcome, Outcome::HandedOver);
  f.loop.run_pending();
  std::vector<Start> starts;
  first->on_second_start(record_into(starts));
  EXPECT_THAT(starts, ElementsAre(Start{{"quillbox", "one"}, "/"}, Start{{"quillbox", "two"}, "/"}));
}

TEST(SingleInstance, ASocketFileLeftByACrashedRunIsReplaced) {
  GuardFixture f;
  f.make_folder();
  // A bound socket whose process is gone: the file stays, nobody listens, nobody holds the lock.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (f.folder / SocketSingleInstance::kSocketName).c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_TRUE(std::filesystem::exists(f.folder / SocketSingleInstance::kSocketName));

  auto first = f.guard();
  ASSERT_EQ(first->start({"quillbox"}, "/").outcome, Outcome::First);
  std::vector<Start> starts;
  first->on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/").outcome, Outcome::HandedOver);
  f.loop.run_pending();
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, TheFolderIsFreeAgainOnceTheFirstIsGone) {
  GuardFixture f;
  {
    auto first = f.guard();
    ASSERT_EQ(first->start({"quillbox"}, "/").outcome, Outcome::First);
  }
  auto next = f.guard();
  EXPECT_EQ(next->start({"quillbox"}, "/").outcome, Outcome::First);
}

TEST(SingleInstance, AnUnreadableMessageIsRefusedAndTheGuardGoesOn) {
  GuardFixture f;
  auto first = f.guard();
  ASSERT_EQ(first->start({"quillbox"}, "/").outcome, Outcome::First);
  std::vector<Start> starts;
  first->on_second_start(record_into(starts));
  for (const char* bytes : {"", "not json", "[]", R"({"args": "quillbox", "cwd": "/"})",
                            R"({"args": ["quillbox", 3], "cwd": "/"})", R"({"args": ["quillbox"]})"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(f.send_raw(bytes), "");  // no confirmation
  }
  f.loop.run_pending();
  EXPECT_THAT(starts, IsEmpty());
  EXPECT_EQ(f.send_raw(R"({"args": ["quillbox"], "cwd": "/"})"), "ok\n");
  f.loop.run_pending();
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, AnInstanceThatHoldsTheFolderButDoesNotAnswerFailsTheHandOver) {
  GuardFixture f;
  f.make_folder();
  // Holds the lock like a running instance, but never listens.
  int lock = ::open((f.folder / SocketSingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto began = std::chrono::steady_clock::now();
  auto claim = f.second_start({"quillbox"}, "/", milliseconds(300));
  EXPECT_EQ(claim.outcome, Outcome::NotHandedOver);
  EXPECT_THAT(claim.error, ::testing::HasSubstr("cannot reach the running instance"));
  // It was retried for a while: the instance might have been about to listen.
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(200));
  ::close(lock);
}

TEST(SingleInstance, AStartWhileTheFirstIsEndingBecomesTheFirstOnceItsLockIsFree) {
  GuardFixture f;
  f.make_folder();
  // The first has closed its socket and is about to release its lock.
  int lock = ::open((f.folder / SocketSingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  std::thread ending([lock] {
    std::this_thread::sleep_for(milliseconds(200));
    ::close(lock);
  });
  FakeLoop its_loop;
  SocketSingleInstance next(f.folder, its_loop);
  auto claim = next.start({"quillbox"}, "/", milliseconds(3000));
  ending.join();
  EXPECT_EQ(claim.outcome, Outcome::First);
  // It listens now: a later start is handed to it.
  std::vector<Start> starts;
  next.on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/").outcome, Outcome::HandedOver);
  its_loop.run_pending();
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, AStartWhileTheFirstIsEndingWithItsSocketStillOpenBecomesTheFirstOnceItIsGone) {
  GuardFixture f;
  f.make_folder();
  // The first holds its lock and its listening socket but serves no more, as it does while it ends.
  int lock = ::open((f.folder / SocketSingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (f.folder / SocketSingleInstance::kSocketName).c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  std::thread ending([lock, listening] {
    std::this_thread::sleep_for(milliseconds(300));
    ::close(listening);
    ::close(lock);
  });
  FakeLoop its_loop;
  SocketSingleInstance next(f.folder, its_loop);
  auto claim = next.start({"quillbox"}, "/", milliseconds(3000));
  ending.join();
  EXPECT_EQ(claim.outcome, Outcome::First) << claim.error;
  std::vector<Start> starts;
  next.on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/").outcome, Outcome::HandedOver);
  its_loop.run_pending();
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, AFolderThatIsNotThisUsersOwnAndClosedIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
    bool needs_root = false;
  } cases[] = {
      {"writable by others", [](const auto& folder) { std::filesystem::create_directories(folder);
                                                      ::chmod(folder.c_str(), 0757); }, "open to other users"},
      {"writable by the group", [](const auto& folder) { std::filesystem::create_directories(folder);
                                                         ::chmod(folder.c_str(), 0770); }, "open to other users"},
      {"a link to a folder", [](const auto& folder) {
         std::filesystem::create_directories(folder.parent_path() / "elsewhere");
         ::chmod((folder.parent_path() / "elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(folder.parent_path() / "elsewhere", folder); }, "is not a folder"},
      {"another user's", [](const auto& folder) { std::filesystem::create_directories(folder);
                                                  ::chmod(folder.c_str(), 0700);
                                                  (void)!::chown(folder.c_str(), 65534, 65534); },
       "belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    GuardFixture f;
    c.make(f.folder);
    auto guard = f.guard();
    auto claim = guard->start({"quillbox", "quillbox://auth/callback#access_token=secret"}, "/");
    EXPECT_EQ(claim.outcome, Outcome::NotClaimed);
    EXPECT_THAT(claim.error, ::testing::HasSubstr(c.reason));
    EXPECT_FALSE(std::filesystem::exists(f.folder / SocketSingleInstance::kSocketName));
  }
  for (mode_t earlier : {mode_t(0), mode_t(0755)}) {
    SCOPED_TRACE(earlier ? "a folder only readable by others is closed" : "a fresh folder is made closed");
    GuardFixture f;
    if (earlier) {
      std::filesystem::create_directories(f.folder);
      ::chmod(f.folder.c_str(), earlier);
    }
    auto guard = f.guard();
    ASSERT_EQ(guard->start({"quillbox"}, "/").outcome, Outcome::First);
    struct stat st;
    ASSERT_EQ(::lstat(f.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(guard->socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(SingleInstance, ASocketPathTooLongForTheSystemIsNotClaimed) {
  FakeLoop loop;
  SocketSingleInstance guard(std::filesystem::temp_directory_path() / std::string(120, 'x'), loop);
  auto claim = guard.start({"quillbox"}, "/");
  EXPECT_EQ(claim.outcome, Outcome::NotClaimed);
  EXPECT_THAT(claim.error, ::testing::HasSubstr("too long"));
}

}  // namespace
}  // namespace qb
