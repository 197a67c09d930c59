// The store's writer thread: what the page's calls answer while writes are queued behind it, its jobs
// one at a time and in order, a job that throws, and the bounded wait for its writes at the end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "storage/store_writer.h"
#include "storage/write_progress.h"

// Allocations of at least this many bytes fail while it is armed, so that a test can make a store's
// values fail to copy on the writer's thread as they do when memory runs out.
static std::atomic<std::size_t> refused_allocation_bytes{SIZE_MAX};

void* operator new(std::size_t size) {
  if (size >= refused_allocation_bytes.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

namespace qb {
namespace {

using testing::kFile;
using testing::load;
using testing::read_text;
using testing::ServiceFixture;
using testing::shown;
using testing::write_text;

// Holds the store's writer thread in a job of its own until opened, so that a test sees what happens
// while writes are queued.
class WriterGate {
 public:
  explicit WriterGate(StoreWriter& writer) {
    writer.run([open = open_.get_future().share()] {
      open.wait();
      return ok_status();
    }, [](const Status&) {});
  }
  ~WriterGate() { open(); }
  void open() {
    if (!opened_) open_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> open_;
  bool opened_ = false;
};

// What a call answered, and what the file held at that moment.
struct Seen {
  std::string answer;
  std::string file;
};

class QueuedWrites : public ::testing::Test {
 protected:
  // Starts a call whose answer is recorded with the file's text of that moment.
  void start(const std::string& command, Json args) {
    Invocation call = ServiceFixture::page_call(command);
    call.args = std::move(args);
    f.app->bridge().dispatch(call, [this](Answer a) { seen.push_back({shown(a), read_text(file)}); });
  }
  bool answered(std::size_t count) {
    return f.backend->fake_loop().run_until([&] { return seen.size() >= count; });
  }
  std::string saved(const std::string& values) { return values + "\n"; }

  ServiceFixture f;
  StoreWriter& writer = *f.app->state<StoreWriter>();
  std::filesystem::path file = f.paths().data / kFile;
  std::vector<Seen> seen;
};

TEST_F(QueuedWrites, ASaveAnswersOnlyOnceItsChangeIsOnDiskWhileReadsSeeItAtOnce) {
  auto rid = load(f);
  {
    WriterGate gate(writer);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    start("plugin:store|save", {{"rid", rid}});
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}});
    start("plugin:store|save", {{"rid", rid}});
    EXPECT_EQ(f.call("plugin:store|get", {{"rid", rid}, {"key", "a"}}).value, Json::array({2, true}));
    EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value, Json::parse(R"([["a",2]])"));
    f.backend->fake_loop().run_pending();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  ASSERT_TRUE(answered(2));
  // Both saves were queued behind the same write: it holds both changes.
  for (const auto& s : seen) {
    EXPECT_EQ(s.answer, "null");
    EXPECT_EQ(s.file, "{\n  \"a\": 2\n}\n");
  }

  // A change made while a write is under way goes into the next write, and its save waits for that.
  std::promise<void> writing;
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  writer.run([&writing, go] {
    writing.set_value();
    go.wait();
    return ok_status();
  }, [](const Status&) {});
  f.call("plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 1}});
  start("plugin:store|save", {{"rid", rid}});
  writing.get_future().wait();
  f.call("plugin:store|set", {{"rid", rid}, {"key", "c"}, {"value", 1}});
  start("plugin:store|save", {{"rid", rid}});
  go_on.set_value();
  ASSERT_TRUE(answered(4));
  EXPECT_EQ(Json::parse(seen[2].file).contains("b"), true) << seen[2].file;
  EXPECT_EQ(Json::parse(seen[3].file), Json::parse(R"({"a":2,"b":1,"c":1})")) << seen[3].file;
}

TEST_F(QueuedWrites, AutoSavedChangesAnswerAfterTheirWrite) {
  auto rid = load(f, kFile, {{"autoSave", true}});
  struct Case {
    const char* command;
    Json args;
    const char* answer;
    const char* file;
  } cases[] = {
      {"plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}}, "null", R"({"a":1})"},
      {"plugin:store|delete", {{"rid", rid}, {"key", "a"}}, "true", R"({})"},
      {"plugin:store|delete", {{"rid", rid}, {"key", "a"}}, "false", R"({})"},
      {"plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 2}}, "null", R"({"b":2})"},
      {"plugin:store|clear", {{"rid", rid}}, "null", R"({})"},
  };
  for (const auto& c : cases) {
    seen.clear();
    {
      WriterGate gate(writer);
      start(c.command, c.args);
      f.backend->fake_loop().run_pending();
      EXPECT_TRUE(seen.empty()) << c.command << " answered before its write";
    }
    ASSERT_TRUE(answered(1)) << c.command;
    EXPECT_EQ(seen[0].answer, c.answer) << c.command;
    EXPECT_EQ(Json::parse(seen[0].file), Json::parse(c.file)) << c.command;
  }
}

TEST_F(QueuedWrites, AFailedWriteIsEverySharingSavesFailureAndTheNextSaveWritesAgain) {
  namespace fs = std::filesystem;
  auto rid = load(f, "sub/a.json");
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ASSERT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  file = f.paths().data / "sub";
  {
    WriterGate gate(writer);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}});
    start("plugin:store|save", {{"rid", rid}});
    start("plugin:store|save", {{"rid", rid}});
    // The folder is replaced by a file before the write begins.
    fs::rename(f.paths().data / "sub", f.folder.path() / "sub-kept");
    write_text(f.paths().data / "sub", "not a folder");
  }
  ASSERT_TRUE(answered(2));
  for (const auto& s : seen) {
    EXPECT_EQ(s.answer.rfind("error: Failed to save store: ", 0), 0u) << s.answer;
    EXPECT_EQ(s.answer, seen[0].answer);
  }
  EXPECT_EQ(read_text(f.folder.path() / "sub-kept" / "a.json"), "{\n  \"a\": 1\n}\n");

  fs::remove(f.paths().data / "sub");
  fs::rename(f.folder.path() / "sub-kept", f.paths().data / "sub");
  EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  EXPECT_EQ(read_text(f.paths().data / "sub" / "a.json"), "{\n  \"a\": 2\n}\n");
}

TEST_F(QueuedWrites, AWriteThatThrowsIsTheFailureOfTheSavesThatAskedAndTheWriterGoesOn) {
  auto rid = load(f);
  const std::size_t big = 8 << 20;
  f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", std::string(big, 'x')}});
  {
    WriterGate gate(writer);
    start("plugin:store|save", {{"rid", rid}});
    start("plugin:store|save", {{"rid", rid}});
    // The copy of the values on the writer's thread runs out of memory.
    refused_allocation_bytes = big;
  }
  ASSERT_TRUE(answered(2));
  refused_allocation_bytes = SIZE_MAX;
  for (const auto& s : seen) EXPECT_EQ(s.answer, "error: Failed to save store: std::bad_alloc");
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(shown(f.call("plugin:store|save", {{"rid", rid}})), "null");
  EXPECT_EQ(Json::parse(read_text(file))["a"].get<std::string>().size(), big);
}

TEST_F(QueuedWrites, AReloadReadsTheFileTheQueuedWritesLeftAndNothingOvertakesIt) {
  auto rid = load(f);
  {
    WriterGate gate(writer);
    f.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    start("plugin:store|save", {{"rid", rid}});
    start("plugin:store|reload", {{"rid", rid}});
    // Made after the reload: it must not be undone by it.
    start("plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
    start("plugin:store|get", {{"rid", rid}, {"key", "b"}});
    f.backend->fake_loop().run_pending();
    EXPECT_TRUE(seen.empty());
  }
  ASSERT_TRUE(answered(4));
  std::vector<std::string> answers;
  for (const auto& s : seen) answers.push_back(s.answer);
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "null", "[2,true]"}));
  EXPECT_EQ(f.call("plugin:store|entries", {{"rid", rid}}).value, Json::parse(R"([["a",1],["b",2]])"));
}

TEST(StoreWriter, RunsJobsOneAtATimeInOrderAndAnswersInOrder) {
  testing::FakeLoop loop;
  std::vector<int> ran;
  std::vector<int> answered;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    StoreWriter writer(loop);
    for (int i = 0; i < 20; ++i) {
      writer.run([&, i] {
        overlapped = overlapped || ++running > 1;
        std::this_thread::yield();
        ran.push_back(i);
        --running;
        return i % 3 == 0 ? make_error(fmt::format("job {}", i)) : ok_status();
      }, [&, i](const Status& outcome) {
        EXPECT_EQ(outcome.ok(), i % 3 != 0);
        answered.push_back(i);
      });
    }
    bool after_ran = false;
    writer.after([&] {
      after_ran = true;
      EXPECT_EQ(answered.size(), 20u);
    });
    EXPECT_FALSE(writer.idle());
    ASSERT_TRUE(loop.run_until([&] { return after_ran; }));
    EXPECT_TRUE(writer.idle());
    // Nothing outstanding: at once.
    bool at_once = false;
    writer.after([&] { at_once = true; });
    EXPECT_TRUE(at_once);

    // The end of the program waits for what is queued, though the loop no longer runs.
    writer.run([&] {
      ran.push_back(100);
      return ok_status();
    }, [](const Status&) {});
    writer.finish();
    EXPECT_EQ(ran.back(), 100);
  }
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  expected.push_back(100);
  EXPECT_EQ(ran, expected);
  expected.pop_back();
  EXPECT_EQ(answered, expected);
  EXPECT_FALSE(overlapped);
}

TEST(StoreWriter, AJobThatThrowsAnswersItsFailureAndTheJobsAfterItRun) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* error;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Failed to save store: std::bad_alloc"},
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "Failed to save store: disk on fire"},
      {"not an exception", [] { throw 7; }, "Failed to save store: an exception that is not a standard one"},
  };
  testing::FakeLoop loop;
  StoreWriter writer(loop);
  for (const auto& c : cases) {
    std::optional<Status> thrown, after;
    writer.run([&] () -> Status {
      c.raise();
      return ok_status();
    }, [&](const Status& outcome) { thrown = outcome; });
    writer.run([] { return ok_status(); }, [&](const Status& outcome) { after = outcome; });
    ASSERT_TRUE(loop.run_until([&] { return after.has_value(); })) << c.name;
    ASSERT_TRUE(thrown) << c.name;
    ASSERT_FALSE(thrown->ok()) << c.name;
    EXPECT_EQ(thrown->error(), c.error) << c.name;
    EXPECT_TRUE(after->ok()) << c.name;
    EXPECT_TRUE(writer.idle()) << c.name;
  }
}

TEST(StoreWriter, TheEndOfTheProgramWaitsForWritesAsLongAsTheyMoveBytesAndSaysWhatItDropped) {
  testing::LogCapture log;
  testing::FakeLoop loop;
  StoreWriter writer(loop);
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;  // 3: the second job has begun and stalls; 4: it may end
  auto at = [&](int wanted) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return step >= wanted; });
  };
  auto go = [&](int next) {
    {
      std::lock_guard lock(mutex);
      step = next;
    }
    changed.notify_all();
  };
  writer.run([&] {
    // Longer than the bound in all, never idle for as long: the end waits.
    for (int i = 0; i < 30; ++i) {
      write_progress::add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow disk
    }
    return ok_status();
  }, [](const Status&) {});
  EXPECT_TRUE(writer.finish(std::chrono::milliseconds(1000)));
  EXPECT_EQ(writer.unfinished(), 0u);
  EXPECT_EQ(log.count("[STORE] The store writes the program held are written"), 1);

  writer.run([&] {
    go(3);
    at(4);
    return ok_status();
  }, [](const Status&) {});
  at(3);
  // The program's every end, a normal one too, gives up on a write that stalls, and says so.
  EXPECT_FALSE(writer.finish(std::chrono::milliseconds(300)));
  EXPECT_EQ(writer.unfinished(), 1u);
  EXPECT_EQ(log.count("[STORE] Finishing the 1 store write(s) the program holds before it ends"), 2);
  EXPECT_EQ(log.count("[STORE] Ending with 1 store write(s) unwritten: no progress for 300ms"), 1);
  go(4);
  writer.finish();
  EXPECT_EQ(writer.unfinished(), 0u);
}

}  // namespace
}  // namespace qb
