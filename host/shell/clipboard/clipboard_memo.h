#pragma once
// What a clipboard backend last read, kept until the clipboard changes, so that an unchanged clipboard
// (a large image above all) is not fetched and decoded again on every read. Any thread: the change
// notices come on one thread, the reads and writes on others.
//
// A read or write notes the generation it began in; its answers are kept only when nothing changed
// meanwhile, so a late answer about an older content never hides a newer one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "clipboard/clipboard.h"

namespace qb {

class ClipboardMemo {
 public:
  // Off when the platform cannot report changes: then nothing is kept and every read goes out.
  void set_enabled(bool enabled) {
    enabled_ = enabled;
    changed();
  }
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The clipboard changed (another owner, or ours went away): forget both answers.
  void changed() {
    {
      std::lock_guard lock(lock_);
      forget();
    }
    moved_.notify_all();
  }

  // Returns true once the generation is no longer `generation`, false when `until` comes first.
  bool wait_while(std::uint64_t generation, std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(lock_);
    ++waiting_;
    const bool moved =
        moved_.wait_until(lock, until, [&] { return generation_.load(std::memory_order_acquire) != generation; });
    --waiting_;
    return moved;
  }
  // The threads inside wait_while now, waiting or about to wake.
  std::size_t waiting() const {
    std::lock_guard lock(lock_);
    return waiting_;
  }

  std::optional<Result<SharedText>> text() const {
    std::lock_guard lock(lock_);
    return text_;
  }
  std::optional<Result<ClipboardImage>> image() const {
    std::lock_guard lock(lock_);
    return image_;
  }

  void keep_text(std::uint64_t began, Result<SharedText> text) {
    std::lock_guard lock(lock_);
    if (enabled_ && began == generation_) text_ = std::move(text);
  }
  void keep_image(std::uint64_t began, Result<ClipboardImage> image) {
    std::lock_guard lock(lock_);
    if (enabled_ && began == generation_) image_ = std::move(image);
  }

  // This program put the content there itself, in a write begun in `began`, so both answers are known
  // without a read, unless the clipboard changed hands while the write was made.
  void wrote(std::uint64_t began, Result<SharedText> text, Result<ClipboardImage> image) {
    {
      std::lock_guard lock(lock_);
      const bool unchanged = began == generation_;
      forget();
      if (enabled_ && unchanged) {
        text_ = std::move(text);
        image_ = std::move(image);
      }
    }
    moved_.notify_all();
  }

 private:
  void forget() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    text_.reset();
    image_.reset();
  }

  std::atomic<bool> enabled_ = false;
  std::atomic<std::uint64_t> generation_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable moved_;
  mutable std::size_t waiting_ = 0;
  std::optional<Result<SharedText>> text_;
  std::optional<Result<ClipboardImage>> image_;
};

}  // namespace qb
