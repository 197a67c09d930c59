#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backend.h"
#include "gtk/desktop/single_instance_gtk.h"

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

socklen_t socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return sizeof address;
}

SingleInstance::Callback record_into(std::vector<Start>& starts, StartAnswer answer = StartAnswer::taken()) {
  return [&starts, answer](const std::vector<std::string>& args, const std::string& cwd) {
    starts.push_back({args, cwd});
    return answer;
  };
}

// A store folder and a runtime folder of their own, and the main loop the first instance delivers to.
struct GuardFixture {
  std::filesystem::path folder;
  std::filesystem::path runtime;
  FakeLoop loop;

  GuardFixture() {
    static int serial = 0;
    folder = std::filesystem::temp_directory_path() /
             ("qb-si-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)) / "com.quillbox.clipboardapp";
    runtime = folder.parent_path() / "runtime" / "com.quillbox.clipboardapp";
    std::filesystem::remove_all(folder.parent_path());
  }
  ~GuardFixture() { std::filesystem::remove_all(folder.parent_path()); }

  // The folder as a running instance leaves it: this user's own, closed to others.
  void make_folder() {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }

  std::unique_ptr<SocketSingleInstance> guard() { return std::make_unique<SocketSingleInstance>(folder, runtime, loop); }

  // The first instance, recording the starts it is handed into `starts` and answering each with `answer`;
  // null if it did not become the first.
  std::unique_ptr<SocketSingleInstance> first_recording(std::vector<Start>& starts,
                                                        StartAnswer answer = StartAnswer::taken()) {
    auto first = guard();
    if (first->start({"quillbox"}, "/").outcome != Outcome::First) return nullptr;
    first->on_second_start(record_into(starts, answer));
    return first;
  }

  // A later start of the program, its own guard in the same folder, on a thread of its own while this
  // thread runs the main loop of the instance that answers it (`running`).
  SocketSingleInstance::Claim second_start(std::vector<std::string> args, std::string cwd,
                                           milliseconds timeout = milliseconds(3000), FakeLoop* running = nullptr) {
    FakeLoop& answering = running ? *running : loop;
    std::atomic<bool> done{false};
    SocketSingleInstance::Claim claim{Outcome::NotHandedOver, "did not run"};
    std::thread later([&] {
      FakeLoop its_loop;
      SocketSingleInstance guard(folder, runtime, its_loop);
      claim = guard.start(args, cwd, timeout);
      done = true;
      answering.post([] {});  // wakes the loop below
    });
    answering.run_until([&] { return done.load(); }, std::chrono::seconds(60));
    later.join();
    return claim;
  }

  // Sends raw bytes to the instance and answers the reply.
  std::string send_raw(const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    socklen_t length = socket_address(folder / SocketSingleInstance::kSocketName, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return "no connection";
    (void)!::write(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
  }
};


TEST(SingleInstance, ALaterStartHandsItsCommandLineToTheFirstOnTheMainThread) {
  GuardFixture f;
  auto first = f.guard();
  ASSERT_EQ(first->start({"quillbox"}, "/").outcome, Outcome::First);
  EXPECT_EQ(std::filesystem::status(f.folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::vector<Start> starts;
  std::vector<std::thread::id> threads;
  auto record = record_into(starts);
  first->on_second_start([&](const std::vector<std::string>& args, const std::string& cwd) {
    threads.push_back(std::this_thread::get_id());
    return record(args, cwd);
  });

  auto claim = f.second_start({"/usr/bin/quillbox", "quillbox://auth/callback#access_token=SECRET", "ü \"q\""},
                              "/home/someone/work dir");
  EXPECT_EQ(claim.outcome, Outcome::HandedOver) << claim.error;
  EXPECT_EQ(claim.note, "");
  // Delivered through the main loop only.
  EXPECT_THAT(threads, ElementsAre(std::this_thread::get_id()));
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

TEST(SingleInstance, ASocketFileLeftByAnEarlierRunChangesNothing) {
  GuardFixture f;
  f.make_folder();
  // A bound socket whose process is gone: the file stays, nobody listens, nobody holds the lock.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (f.folder / "instance.sock").c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_TRUE(std::filesystem::exists(f.folder / "instance.sock"));

  std::vector<Start> starts;
  auto first = f.first_recording(starts);
  ASSERT_TRUE(first);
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

TEST(SingleInstance, AnUnreadableMessageIsRefusedInOneLineAndTheGuardGoesOn) {
  GuardFixture f;
  std::vector<Start> starts;
  auto first = f.first_recording(starts);
  ASSERT_TRUE(first);
  for (const char* bytes : {"", "not json", "[]", R"({"args": "quillbox", "cwd": "/"})",
                            R"({"args": ["quillbox", 3], "cwd": "/"})", R"({"args": ["quillbox"]})"}) {
    SCOPED_TRACE(bytes);
    testing::LogCapture log;
    EXPECT_EQ(f.send_raw(bytes), "refused its message is not a start of this program\n");
    EXPECT_EQ(log.lines().size(), 1u);
  }
  f.loop.run_pending();
  EXPECT_THAT(starts, IsEmpty());
  std::atomic<bool> sent{false};
  std::string reply;
  std::thread raw([&] {
    reply = f.send_raw(R"({"args": ["quillbox"], "cwd": "/"})");
    sent = true;
    f.loop.post([] {});
  });
  f.loop.run_until([&] { return sent.load(); });
  raw.join();
  EXPECT_EQ(reply, "ok\n");
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, TheInstancesAnswerReachesTheStartOnceAndIsNotAskedAgain) {
  struct Case {
    const char* what;
    StartAnswer answer;
    Outcome outcome;
    const char* error;
    const char* note;
  } cases[] = {
      {"taken", StartAnswer::taken(), Outcome::HandedOver, "", ""},
      {"taken in part", StartAnswer::taken("took the first 400 of the 1000 links"), Outcome::HandedOver, "",
       "took the first 400 of the 1000 links"},
      {"refused", StartAnswer::refused("more starts came at once than it takes"), Outcome::Refused,
       "more starts came at once than it takes", ""},
      {"refused, a second line cut off", StartAnswer::refused("first line\nsecond"), Outcome::Refused, "first line", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuardFixture f;
    std::vector<Start> starts;
    auto first = f.first_recording(starts, c.answer);
    ASSERT_TRUE(first);
    auto claim = f.second_start({"quillbox", "quillbox://a"}, "/");
    EXPECT_EQ(claim.outcome, c.outcome);
    EXPECT_EQ(claim.error, c.error);
    EXPECT_EQ(claim.note, c.note);
    EXPECT_EQ(starts.size(), 1u);
  }
}

TEST(SingleInstance, ACommandLineTooLargeToReadIsRefusedOnceAndNotSentAgain) {
  testing::LogCapture log;
  GuardFixture f;
  std::vector<Start> starts;
  auto first = f.first_recording(starts);
  ASSERT_TRUE(first);
  std::vector<std::string> args{"quillbox"};
  for (int i = 0; i < 9; ++i) args.push_back(std::string(120000, 'x'));
  auto claim = f.second_start(args, "/");
  EXPECT_EQ(claim.outcome, Outcome::Refused);
  EXPECT_EQ(claim.error, "its command line is larger than 1 MiB");
  EXPECT_THAT(log.messages(), ElementsAre("WARN [SINGLE_INSTANCE] Refused a later start whose command line is larger than 1 MiB"));
  EXPECT_THAT(starts, IsEmpty());
}

TEST(SingleInstance, AnEndingInstanceTakesNoStartAndTheStartBecomesTheInstanceOnceItHasGone) {
  GuardFixture f;
  std::vector<Start> starts;
  auto first = f.first_recording(starts);
  ASSERT_TRUE(first);
  first->stop_taking_starts();

  std::atomic<bool> done{false};
  SocketSingleInstance::Claim claim{Outcome::NotHandedOver, "did not run"};
  FakeLoop its_loop;
  SocketSingleInstance next(f.folder, f.runtime, its_loop);
  std::thread later([&] {
    claim = next.start({"quillbox", "quillbox://after-the-quit"}, "/", milliseconds(3000));
    done = true;
  });
  // The ending instance's main loop goes on for a while (it waits for its writes), then it is gone.
  auto ends_at = std::chrono::steady_clock::now() + milliseconds(400);
  while (std::chrono::steady_clock::now() < ends_at) {
    f.loop.run_pending();
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(done.load()) << "the start did not wait for the ending instance";
  first.reset();
  later.join();
  EXPECT_EQ(claim.outcome, Outcome::First) << claim.error;
  EXPECT_THAT(starts, IsEmpty());
  // It is the instance now: the next start is handed to it.
  std::vector<Start> taken;
  next.on_second_start(record_into(taken));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/", milliseconds(3000), &its_loop).outcome, Outcome::HandedOver);
  EXPECT_EQ(taken.size(), 1u);
}

TEST(SingleInstance, AStartTheMainLoopDoesNotTakeInTimeIsRefusedAndNotTakenLater) {
  testing::LogCapture log;
  GuardFixture f;
  SocketSingleInstance first(f.folder, f.runtime, f.loop, milliseconds(300));
  ASSERT_EQ(first.start({"quillbox"}, "/").outcome, Outcome::First);
  std::vector<Start> starts;
  first.on_second_start(record_into(starts));
  // The first's main loop is busy: nothing runs it while the start waits.
  FakeLoop its_loop;
  SocketSingleInstance later(f.folder, f.runtime, its_loop);
  auto claim = later.start({"quillbox", "quillbox://a"}, "/", milliseconds(3000));
  EXPECT_EQ(claim.outcome, Outcome::Refused);
  EXPECT_EQ(claim.error, "it did not take it within 0.3 s");
  EXPECT_THAT(log.messages(),
              ElementsAre("WARN [SINGLE_INSTANCE] Refused a later start: the main loop did not take it within 0.3 s"));
  // Once it runs again, the refused start is not taken after all.
  f.loop.run_pending();
  EXPECT_THAT(starts, IsEmpty());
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
  SocketSingleInstance next(f.folder, f.runtime, its_loop);
  auto claim = next.start({"quillbox"}, "/", milliseconds(3000));
  ending.join();
  EXPECT_EQ(claim.outcome, Outcome::First);
  // It listens now: a later start is handed to it.
  std::vector<Start> starts;
  next.on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/", milliseconds(3000), &its_loop).outcome, Outcome::HandedOver);
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, AStartWhileTheFirstIsEndingWithItsSocketStillOpenBecomesTheFirstOnceItIsGone) {
  GuardFixture f;
  f.make_folder();
  // The first holds its lock and its listening socket but serves no more, as it does while it ends.
  int lock = ::open((f.folder / SocketSingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address;
  socklen_t length = socket_address(f.folder / SocketSingleInstance::kSocketName, address);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  std::thread ending([lock, listening] {
    std::this_thread::sleep_for(milliseconds(300));
    ::close(listening);
    ::close(lock);
  });
  FakeLoop its_loop;
  SocketSingleInstance next(f.folder, f.runtime, its_loop);
  auto claim = next.start({"quillbox"}, "/", milliseconds(3000));
  ending.join();
  EXPECT_EQ(claim.outcome, Outcome::First) << claim.error;
  std::vector<Start> starts;
  next.on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/", milliseconds(3000), &its_loop).outcome, Outcome::HandedOver);
  EXPECT_EQ(starts.size(), 1u);
}

TEST(SingleInstance, AFolderOthersCanOpenStillKeepsOneInstance) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"writable by others", [](const auto& folder) { std::filesystem::create_directories(folder);
                                                      ::chmod(folder.c_str(), 0757); }},
      {"writable by the group", [](const auto& folder) { std::filesystem::create_directories(folder);
                                                         ::chmod(folder.c_str(), 0770); }},
      {"a link to a folder", [](const auto& folder) {
         std::filesystem::create_directories(folder.parent_path() / "elsewhere");
         ::chmod((folder.parent_path() / "elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(folder.parent_path() / "elsewhere", folder); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuardFixture f;
    c.make(f.folder);
    std::vector<Start> starts;
    auto first = f.first_recording(starts);
    ASSERT_TRUE(first);
    EXPECT_EQ(f.second_start({"quillbox", "quillbox://auth/callback#access_token=secret"}, "/").outcome,
              Outcome::HandedOver);
    EXPECT_EQ(starts.size(), 1u);
    // The lock and the socket beside it, in the folder closed to others.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(f.folder)) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(SocketSingleInstance::kLockName, SocketSingleInstance::kSocketName));
    struct stat st;
    ASSERT_EQ(::stat(f.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((f.folder / SocketSingleInstance::kLockName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  }
}

TEST(SingleInstance, AFolderWhosePathNoSocketPathCouldHoldKeepsOneInstance) {
  GuardFixture f;
  f.folder = f.folder / std::string(60, 'h') / ".local/share/com.quillbox.clipboardapp";
  ASSERT_GT(f.folder.native().size(), sizeof(sockaddr_un::sun_path));
  auto first = f.guard();
  auto claim = first->start({"quillbox"}, "/");
  ASSERT_EQ(claim.outcome, Outcome::First) << claim.error;
  EXPECT_EQ(claim.error, "");
  std::vector<Start> starts;
  first->on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/").outcome, Outcome::HandedOver);
  EXPECT_THAT(starts, ElementsAre(Start{{"quillbox", "again"}, "/"}));
}

TEST(SingleInstance, ASocketBoundAtTheNameBeforeTheFirstStartIsReplacedByTheLocksHolder) {
  GuardFixture f;
  f.make_folder();
  // Something listens at the socket's name before the first start, and never answers.
  int squatter = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address;
  socklen_t length = socket_address(f.folder / SocketSingleInstance::kSocketName, address);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);
  std::vector<Start> starts;
  auto first = f.guard();
  auto claim = first->start({"quillbox"}, "/");
  ASSERT_EQ(claim.outcome, Outcome::First);
  EXPECT_EQ(claim.error, "");
  first->on_second_start(record_into(starts));
  EXPECT_EQ(f.second_start({"quillbox", "again"}, "/").outcome, Outcome::HandedOver);
  EXPECT_THAT(starts, ElementsAre(Start{{"quillbox", "again"}, "/"}));
  ::close(squatter);
}

// A lock file of the store's that cannot be taken: the lock for that store in the runtime folder
// keeps one instance, whichever of the two each start can take.
TEST(SingleInstance, AStoreLockThatCannotBeTakenLeavesTheRuntimeLockDeciding) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"a folder of that name", [](const auto& lock) { std::filesystem::create_directories(lock); }},
      {"a link of that name", [](const auto& lock) {
         std::filesystem::create_symlink(lock.parent_path() / "elsewhere.lock", lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuardFixture f;
    f.make_folder();
    c.make(f.folder / SocketSingleInstance::kLockName);
    std::vector<Start> starts;
    auto first = f.first_recording(starts);
    ASSERT_TRUE(first);
    EXPECT_EQ(f.second_start({"quillbox", "one"}, "/").outcome, Outcome::HandedOver);
    // A start that can take the store's lock meets the instance that could not.
    std::filesystem::remove(f.folder / SocketSingleInstance::kLockName);
    EXPECT_EQ(f.second_start({"quillbox", "two"}, "/").outcome, Outcome::HandedOver);
    f.loop.run_pending();
    EXPECT_THAT(starts, ElementsAre(Start{{"quillbox", "one"}, "/"}, Start{{"quillbox", "two"}, "/"}));
    struct stat store;
    ASSERT_EQ(::stat(f.folder.c_str(), &store), 0);
    auto runtime_lock = f.runtime / SocketSingleInstance::runtime_lock_name(store.st_dev, store.st_ino);
    EXPECT_TRUE(std::filesystem::is_regular_file(runtime_lock)) << runtime_lock;
    EXPECT_EQ(std::filesystem::status(f.runtime).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

TEST(SingleInstance, AStartThatCanTakeNoLockForTheStoreIsRefusedNamingTheFilesAndWhy) {
  GuardFixture f;
  f.make_folder();
  std::filesystem::create_directories(f.folder / SocketSingleInstance::kLockName);
  // The runtime folder cannot be made: a file stands where its parent would be.
  std::filesystem::create_directories(f.runtime.parent_path().parent_path());
  { std::ofstream(f.runtime.parent_path()) << "x"; }
  auto guard = f.guard();
  auto claim = guard->start({"quillbox"}, "/");
  EXPECT_EQ(claim.outcome, Outcome::NoLock);
  struct stat store;
  ASSERT_EQ(::stat(f.folder.c_str(), &store), 0);
  EXPECT_EQ(claim.error, "cannot lock " + (f.folder / "instance.lock").string() + " (Is a directory), nor " +
                             (f.runtime / SocketSingleInstance::runtime_lock_name(store.st_dev, store.st_ino)).string() +
                             " (cannot create " + f.runtime.string() + ": Not a directory)");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.folder)) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ElementsAre(SocketSingleInstance::kLockName));
}

}  // namespace
}  // namespace qb
