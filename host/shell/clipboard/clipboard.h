#pragma once
// Clipboard access: text, images as straight RGBA, and clearing, on the system clipboard (CLIPBOARD
// selection on X11).
//
// Failures are Results. The texts of ordinary failures (no text, no image, a failed conversion, an
// owner that does not answer) never contain "permission denied", "removable volume", "sandboxed",
// "access denied" or "not allowed": a read error with one of those makes the page end the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_content.h"
#include "clipboard/image.h"
#include "ground/result.h"

namespace qb {

namespace clipboard_errors {
inline constexpr std::string_view kNoText = "The clipboard holds no text";
inline constexpr std::string_view kNoImage = "The clipboard holds no image";
inline constexpr std::string_view kUnavailable = "The clipboard service is not available";
inline constexpr std::string_view kMainThreadRead = "A waiting clipboard read was made on the main thread";
inline constexpr std::string_view kBadImage = "The clipboard image could not be decoded";
inline constexpr std::string_view kImageReplaced = "The clipboard changed before its image was decoded";
inline constexpr std::string_view kBadPng = "Failed to decode the PNG image";
inline constexpr std::string_view kWriteFailed = "The system clipboard did not take the new content";
inline constexpr std::string_view kNotOwnContent = "The clipboard no longer holds this program's content";
// Its owner (a password manager) marks the content as one that no history keeps: it is not read.
inline constexpr std::string_view kSecretContent = "The clipboard's owner marks its content as secret";
inline constexpr std::string_view kSightingGone = "The watcher's read of that change is no longer kept";
}  // namespace clipboard_errors

class Clipboard {
 public:
  using TextReply = std::function<void(Result<SharedText>)>;
  using ImageReply = std::function<void(Result<ClipboardImage>)>;

  virtual ~Clipboard() = default;

  // Main thread. Starts a read; `done` runs exactly once on the main thread, at once or later. The
  // main thread never waits for the clipboard's owner (which may be this very program).
  virtual void request_text(TextReply done) = 0;
  virtual void request_image(ImageReply done) = 0;

  // Any thread but the main one: the same reads, waiting for the answer. Text is UTF-8; an empty text
  // is a successful read. On the main thread they fail at once with kMainThreadRead.
  virtual Result<SharedText> read_text() = 0;
  virtual Result<ClipboardImage> read_image() = 0;

  // Any thread. Each replaces what the clipboard held.
  virtual Status write_text(const std::string& text) = 0;
  // The bytes of a PNG file: decoded and offered as an image in every format the platform has.
  virtual Status write_image(std::string_view png) = 0;
  // Leaves the clipboard without content, whoever owned it.
  virtual Status clear() = 0;
  // Any thread. Puts what this program last wrote, while CLIPBOARD still holds it, on PRIMARY too:
  // for a paste whose keystroke reads PRIMARY. A write alone never touches PRIMARY, so a selection
  // made elsewhere stays. Fails with kNotOwnContent once another program owns CLIPBOARD.
  virtual Status also_on_primary() = 0;

  // Any thread. A count that moves whenever the clipboard may have changed: while it stays, a read
  // answers what the last read answered. nullopt when the platform cannot tell (every read goes out).
  virtual std::optional<std::uint64_t> generation() const { return std::nullopt; }
  // Any thread but the main one, where generation() answers: true once it is no longer `generation`,
  // false when `until` comes first.
  virtual bool wait_for_change(std::uint64_t generation, std::chrono::steady_clock::time_point until) {
    (void)generation;
    (void)until;
    return false;
  }
};

}  // namespace qb
