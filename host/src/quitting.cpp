#include "quitting.h"

#include <memory>
#include <optional>
#include <string>

#include "ground/log.h"
#include "storage/write_progress.h"

namespace qb {
namespace {

using std::chrono::milliseconds;

// One quit's wait for the page. Main thread only.
class QuitWait {
 public:
  explicit QuitWait(MonotonicClock now) : now_(std::move(now)) {}

  void begin(App& app, std::function<void()> release) {
    release_ = std::move(release);
    started_ = last_progress_ = now_();
    moved_ = write_progress::total();
    check_later(app);
    Status sent = app.emit(kQuitRequestedEvent, nullptr);
    if (!sent.ok()) {
      log::error("[QUIT] Failed to ask the page for its store writes: {}", sent.error());
      finish();
    }
  }

  void pending(std::uint64_t size) {
    if (!release_) return;
    if (size == 0) {
      log::info("[QUIT] The page's store writes finished {}ms after the quit request", elapsed().count());
      finish();
      return;
    }
    if (!remaining_) {
      log::info("[QUIT] Waiting for {} bytes of store writes pending at the quit request, as long as they make progress",
                size);
    } else if (size > *remaining_) {
      log::warn("[QUIT] Not waiting for the store writes begun after the quit request ({} bytes more)",
                size - *remaining_);
      return;
    } else if (size == *remaining_) {
      return;
    }
    remaining_ = size;
    last_progress_ = now_();
  }

 private:
  milliseconds elapsed() const { return now_() - started_; }

  void check_later(App& app) {
    std::weak_ptr<App> weak = app.shared_from_this();
    app.loop().post_after(bounds_.check, [this, weak, generation = generation_] {
      auto self = weak.lock();
      if (!self || generation != generation_ || !release_) return;
      check(*self);
    });
  }

  void check(App& app) {
    auto moved = write_progress::total();
    if (moved != moved_) {
      moved_ = moved;
      last_progress_ = now_();
    }
    QuitWaitState state{elapsed(), now_() - last_progress_, remaining_.has_value()};
    switch (next_quit_step(state, bounds_)) {
      case QuitStep::Wait:
        return check_later(app);
      case QuitStep::NoAnswer:
        log::error("[QUIT] Ending without waiting longer: the page did not answer the quit request within {}ms",
                   bounds_.answer.count());
        break;
      case QuitStep::Stalled:
        log::error("[QUIT] Ending without waiting longer: the store writes pending at the quit request made no "
                   "progress for {}ms ({}ms after the quit request); dropped: {} bytes of them not written",
                   state.since_progress.count(), state.since_request.count(), *remaining_);
        break;
      case QuitStep::Capped:
        log::error("[QUIT] Ending without waiting longer: the store writes pending at the quit request still went on "
                   "{}ms after it; dropped: {} bytes of them not written",
                   state.since_request.count(), *remaining_);
        break;
    }
    finish();
  }

  void finish() {
    ++generation_;
    if (auto release = std::move(release_)) {
      release_ = nullptr;
      release();
    }
  }

  MonotonicClock now_;
  QuitBounds bounds_;
  std::function<void()> release_;
  milliseconds started_{0}, last_progress_{0};
  std::uint64_t moved_ = 0;
  std::optional<std::uint64_t> remaining_;
  std::uint64_t generation_ = 0;
};

std::shared_ptr<QuitWait> quit_wait(App& app) {
  if (auto wait = app.state<QuitWait>()) return wait;
  auto clock = app.state<QuitClock>();
  return app.shared_state<QuitWait>(clock ? clock->now : MonotonicClock(monotonic_now));
}

}  // namespace

QuitStep next_quit_step(const QuitWaitState& state, const QuitBounds& bounds) {
  if (!state.answered) return state.since_request >= bounds.answer ? QuitStep::NoAnswer : QuitStep::Wait;
  if (state.since_progress >= bounds.stall) return QuitStep::Stalled;
  return state.since_request >= bounds.cap ? QuitStep::Capped : QuitStep::Wait;
}

void handle_exit_request(App& app, const RunEvent& event) {
  // While the window still exists: a quit records it as a hide does.
  save_window_state(app, "at quit");
  if (!app.events().has_listener(kQuitRequestedEvent)) {
    log::info("[QUIT] No page listens for the quit request: nothing to wait for");
    return;
  }
  if (!event.hold_exit) return;
  quit_wait(app)->begin(app, event.hold_exit());
}

Status quit_pending_writes(App& app, std::uint64_t size) {
  std::weak_ptr<App> weak = app.shared_from_this();
  app.loop().post([weak, size] {
    if (auto self = weak.lock()) quit_wait(*self)->pending(size);
  });
  return ok_status();
}

}  // namespace qb
