#include "quitting.h"

#include <filesystem>
#include <string>

#include "log.h"
#include "toggle.h"

namespace qb {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The store files a save rewrites: the regular files of the data folder.
std::uint64_t stored_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code size_ec;
    if (!entry.is_regular_file(size_ec)) continue;
    auto size = entry.file_size(size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

// One quit's wait for the page. Main thread only.
class QuitWait {
 public:
  void begin(App& app, std::function<void()> release) {
    release_ = std::move(release);
    started_ = std::chrono::steady_clock::now();
    stored_ = stored_bytes(app.paths().data);
    arm(app, bounds_.answer, "the page did not answer the quit request");
    Status sent = app.emit(kQuitRequestedEvent, nullptr);
    if (!sent.ok()) {
      log::error("[QUIT] Failed to ask the page for its store writes: {}", sent.error());
      finish();
    }
  }

  void pending(App& app, std::uint64_t size) {
    if (!release_) return;
    if (size == 0) {
      log::info("[QUIT] The page's store writes finished {}ms after the quit request", elapsed().count());
      finish();
      return;
    }
    auto bound = write_bound(size, stored_, bounds_);
    log::info("[QUIT] Waiting up to {}ms for {} bytes of store writes (store files of {} bytes)", bound.count(), size,
              stored_);
    arm(app, bound, "the page's store writes did not finish");
  }

 private:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  }

  // A later arm replaces the bound: only the last one counts.
  void arm(App& app, std::chrono::milliseconds bound, std::string what) {
    auto generation = ++generation_;
    std::weak_ptr<App> weak = app.shared_from_this();
    app.loop().post_after(bound, [this, weak, generation, bound, what = std::move(what)] {
      auto self = weak.lock();
      if (!self || generation != generation_ || !release_) return;
      log::error("[QUIT] Ending without waiting longer: {} within {}ms ({}ms after the quit request)", what,
                 bound.count(), elapsed().count());
      finish();
    });
  }

  void finish() {
    ++generation_;
    if (auto release = std::move(release_)) {
      release_ = nullptr;
      release();
    }
  }

  QuitBounds bounds_;
  std::function<void()> release_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t stored_ = 0;
  std::uint64_t generation_ = 0;
};

std::shared_ptr<QuitWait> quit_wait(App& app) {
  if (auto wait = app.state<QuitWait>()) return wait;
  app.manage(std::make_shared<QuitWait>());  // the first one registered stays
  return app.state<QuitWait>();
}

}  // namespace

std::chrono::milliseconds write_bound(std::uint64_t pending, std::uint64_t stored, const QuitBounds& bounds) {
  // Every save rewrites its file whole: the files as they are, and what the writes add to them.
  const auto mebibytes = static_cast<std::int64_t>((pending + stored + kMiB - 1) / kMiB);
  return bounds.base + bounds.per_mib * mebibytes;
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
    if (auto self = weak.lock()) quit_wait(*self)->pending(*self, size);
  });
  return ok_status();
}

}  // namespace qb
