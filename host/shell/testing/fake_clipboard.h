#pragma once
// An in-memory clipboard for the host's unit tests. Reads answer at once from any thread (requests call
// back before they return); a test sets the content, makes reads fail with a given text, or makes them
// throw, as a read that ends abnormally would.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"

namespace qb::testing {

class FakeClipboard final : public Clipboard {
 public:
  void request_text(TextReply done) override { done(read_text()); }
  void request_image(ImageReply done) override { done(read_image()); }
  Result<SharedText> read_text() override;
  Result<ClipboardImage> read_image() override;
  Status write_text(const std::string& text) override;
  Status write_image(std::string_view png) override;
  Status clear() override;
  // Copies the text or image the clipboard holds (whoever set it) to PRIMARY.
  Status also_on_primary() override;
  std::optional<std::uint64_t> generation() const override;
  // Never blocks: notes the generation waited on, runs the hook set by on_wait (the time until `until`
  // passing, in which a change may come), then answers whether the generation moved.
  bool wait_for_change(std::uint64_t generation, std::chrono::steady_clock::time_point until) override;

  // Test controls. No text / no image is nullopt / nullptr.
  void set_text(std::optional<std::string> text);
  void set_image(ClipboardImage image);
  // Reads of that kind fail with the text (empty: they succeed again).
  void fail_text(std::string error);
  void fail_image(std::string error);
  // Reads of that kind throw.
  void throw_text(bool on);
  void throw_image(bool on);
  // What generation() answers (nullopt by default: the platform cannot tell).
  void set_generation(std::optional<std::uint64_t> generation);
  // Runs on each wait_for_change with its `until`, as a change coming in would (it may set content and
  // generation, and move a test's clock).
  void on_wait(std::function<void(std::chrono::steady_clock::time_point until)> hook);
  // Runs at the start of each text read, as the time of a read (it may change the clipboard meanwhile).
  void on_read(std::function<void()> hook);
  std::vector<std::uint64_t> waits() const;
  // The next write of any kind fails with the text.
  void fail_writes(std::string error);

  std::optional<std::string> text() const;
  // PRIMARY's text, set only by also_on_primary (nullopt: never set, or set with an image).
  std::optional<std::string> primary() const;
  int primary_writes() const;
  ClipboardImage image() const;
  int text_reads() const;
  int image_reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  ClipboardImage image_;
  std::string text_error_, image_error_, write_error_;
  std::optional<std::uint64_t> generation_;
  std::function<void(std::chrono::steady_clock::time_point)> wait_hook_;
  std::function<void()> read_hook_;
  std::vector<std::uint64_t> waits_;
  bool throw_text_ = false, throw_image_ = false;
  int text_reads_ = 0, image_reads_ = 0;
  std::optional<std::string> primary_;
  int primary_writes_ = 0;
};

}  // namespace qb::testing
