#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/newest_first_worker.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Far above a normal run: an answer that never comes fails the test instead of hanging it.
constexpr auto kLongWait = 60s;

// What became of each job, in the order it happened.
class Outcomes {
 public:
  void add(std::string what) {
    std::lock_guard hold(lock_);
    seen_.push_back(std::move(what));
    moved_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock hold(lock_);
    moved_.wait_for(hold, kLongWait, [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<std::string> now() {
    std::lock_guard hold(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::condition_variable moved_;
  std::vector<std::string> seen_;
};

NewestFirstWorker::Job job(Outcomes& outcomes, std::string name, std::uint64_t generation) {
  return {generation, [&outcomes, name] { outcomes.add("ran " + name); },
          [&outcomes, name] { outcomes.add("dropped " + name); }, {}};
}

// Jobs pushed while the worker decodes an earlier one, and what the clipboard's generation is once it
// is free: only the newest job of the clipboard's content runs; an older one goes as soon as a newer
// one is pushed, without waiting for its turn.
TEST(NewestFirstWorker, RunsOnlyTheNewestOfTheClipboardsContentAndDropsTheOlderAtOnce) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::uint64_t>> pushed;
    std::uint64_t now;
    std::vector<std::string> while_busy;  // before the worker is free
    std::vector<std::string> after;
  } cases[] = {
      {"one copy", {{"a", 5}}, 5, {}, {"ran a"}},
      {"a burst", {{"a", 3}, {"b", 4}, {"c", 5}}, 5, {"dropped a", "dropped b"}, {"ran c"}},
      {"a copy the clipboard no longer holds", {{"a", 5}}, 6, {}, {"dropped a"}},
      {"a burst the clipboard moved past", {{"a", 4}, {"b", 5}}, 7, {"dropped a"}, {"dropped b"}},
      {"an older one pushed late", {{"a", 5}, {"b", 3}}, 5, {}, {"dropped b", "ran a"}},
      {"one content asked twice", {{"a", 5}, {"b", 5}}, 5, {}, {"ran b", "ran a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcomes outcomes;
    std::atomic<std::uint64_t> generation{0};
    NewestFirstWorker worker("test-worker", [&] { return generation.load(); });
    std::promise<void> free;
    std::promise<void> busy;
    worker.push({0, [&] {
                   busy.set_value();
                   free.get_future().wait();
                 },
                 [] {}, {}});
    ASSERT_EQ(busy.get_future().wait_for(kLongWait), std::future_status::ready);
    generation = c.now;
    for (const auto& [name, pushed_in] : c.pushed) worker.push(job(outcomes, name, pushed_in));
    EXPECT_EQ(outcomes.now(), c.while_busy);
    free.set_value();
    std::vector<std::string> all = c.while_busy;
    all.insert(all.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(outcomes.wait_for(all.size()), all);
  }
}

// At the end the job under way finishes and each one waiting is dropped, once.
TEST(NewestFirstWorker, AtTheEndTheJobUnderWayFinishesAndTheWaitingAreDropped) {
  Outcomes outcomes;
  std::promise<void> free;
  std::promise<void> busy;
  auto worker = std::make_unique<NewestFirstWorker>("test-worker", [] { return std::uint64_t{1}; });
  worker->push({1, [&] {
                  busy.set_value();
                  free.get_future().wait();
                  outcomes.add("ran first");
                },
                [&] { outcomes.add("dropped first"); }, {}});
  ASSERT_EQ(busy.get_future().wait_for(kLongWait), std::future_status::ready);
  worker->push(job(outcomes, "second", 1));
  auto ended = std::async(std::launch::async, [&] { worker.reset(); });
  EXPECT_EQ(outcomes.wait_for(1), std::vector<std::string>{"dropped second"});
  free.set_value();
  ASSERT_EQ(ended.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(outcomes.now(), (std::vector<std::string>{"dropped second", "ran first"}));
}

// A job that throws is answered with what it threw (dropped when it has no answer for that), and the
// worker goes on: the next job runs.
TEST(NewestFirstWorker, AJobThatThrowsIsAnsweredAndTheNextOneRuns) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    bool answers;
    std::string outcome;
  } cases[] = {
      {"a standard exception", [] { throw std::runtime_error("out of memory"); }, true, "failed: out of memory"},
      {"memory that ran out", [] { throw std::bad_alloc(); }, true, "failed: std::bad_alloc"},
      {"anything else", [] { throw 7; }, true, "failed: an exception that is not a standard one"},
      {"without an answer for it", [] { throw std::runtime_error("lost"); }, false, "dropped thrower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcomes outcomes;
    NewestFirstWorker worker("test-worker", [] { return std::uint64_t{1}; });
    NewestFirstWorker::Job thrower{1, c.thrower, [&] { outcomes.add("dropped thrower"); }, {}};
    if (c.answers) thrower.fail = [&](const std::string& what) { outcomes.add("failed: " + what); };
    worker.push(std::move(thrower));
    ASSERT_EQ(outcomes.wait_for(1).size(), 1u);
    worker.push(job(outcomes, "next", 1));
    EXPECT_EQ(outcomes.wait_for(2), (std::vector<std::string>{c.outcome, "ran next"}));
  }
}

// The last hold of the worker may go inside one of its own jobs.
TEST(NewestFirstWorker, MayEndOnItsOwnThread) {
  auto worker = std::make_shared<NewestFirstWorker>("test-worker", [] { return std::uint64_t{1}; });
  // Told as the job, and with it the worker's last hold, is destroyed on the worker's thread.
  struct Last {
    std::shared_ptr<std::promise<void>> ended = std::make_shared<std::promise<void>>();
    ~Last() {
      if (ended) ended->set_value();
    }
    Last() = default;
    Last(Last&& other) noexcept : ended(std::move(other.ended)) {}
  };
  auto last = std::make_shared<Last>();
  auto ended = last->ended->get_future();
  // The job lets go only once the test has: its copy is then the last, whoever runs first.
  auto released = std::make_shared<std::promise<void>>();
  worker->push({1,
                [held = worker, last, go = released->get_future().share()]() mutable {
                  go.wait();
                  held.reset();
                },
                [] {}, {}});
  last.reset();
  worker.reset();
  released->set_value();
  EXPECT_EQ(ended.wait_for(kLongWait), std::future_status::ready);
}

}  // namespace
}  // namespace qb
