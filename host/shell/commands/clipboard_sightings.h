#pragma once
// What the clipboard watcher read when it found a change, kept for the page's capture of that change:
// the page reads later, when the next copy may already have replaced it (a copy made just before the
// hot key was lost that way). The last kSightingsKept are kept, and older ones only while all of them
// hold at most kSightingsBytes (a page that never reads keeps no pile of large copies alive); a
// capture's read takes its own.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "clipboard/clipboard_content.h"

namespace qb {

inline constexpr std::size_t kSightingsKept = 8;
inline constexpr std::size_t kSightingsBytes = std::size_t{128} << 20;

class ClipboardSightings {
 public:
  // The application's one, made on first use.
  static std::shared_ptr<ClipboardSightings> of(App& app) { return app.shared_state<ClipboardSightings>(); }

  // Any thread. Either may be null (not on the clipboard). Answers the sighting's number.
  std::uint64_t add(SharedText text, ClipboardImage image) {
    std::lock_guard lock(mutex_);
    kept_.push_back({++last_, std::move(text), std::move(image)});
    std::size_t bytes = 0;
    for (const auto& kept : kept_) bytes += kept.bytes();
    while (kept_.size() > kSightingsKept || (kept_.size() > 1 && bytes > kSightingsBytes)) {
      bytes -= kept_.front().bytes();
      kept_.pop_front();
    }
    return last_;
  }

  // Any thread. nullopt: not kept (any more); a null image: the sighting had none (or it was taken).
  // The text stays for the text read that follows: the page falls back to it when it cannot use the
  // image (too large, no pixels); a sighting without one goes with its image.
  std::optional<ClipboardImage> take_image(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = find(id);
    if (it == kept_.end()) return std::nullopt;
    ClipboardImage image = std::move(it->image);
    it->image.reset();
    if (!it->text) kept_.erase(it);
    return image;
  }

  // Any thread. nullopt: not kept (any more); a null text: the sighting had none. Takes the sighting.
  std::optional<SharedText> take_text(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = find(id);
    if (it == kept_.end()) return std::nullopt;
    SharedText text = it->text;
    kept_.erase(it);
    return text;
  }

 private:
  struct Sighting {
    std::uint64_t id;
    SharedText text;
    ClipboardImage image;
    std::size_t bytes() const { return (text ? text->size() : 0) + (image ? image->rgba.size() : 0); }
  };
  std::deque<Sighting>::iterator find(std::uint64_t id) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->id == id) return it;
    return kept_.end();
  }

  std::mutex mutex_;
  std::deque<Sighting> kept_;
  std::uint64_t last_ = 0;
};

}  // namespace qb
