#include "testing/fake_clipboard.h"

#include <stdexcept>
#include <utility>

namespace qb::testing {

Result<SharedText> FakeClipboard::read_text() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = read_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  ++text_reads_;
  if (throw_text_) throw std::runtime_error("text read ended abnormally");
  if (!text_error_.empty()) return make_error(text_error_);
  if (!text_) return make_error(std::string(clipboard_errors::kNoText));
  return SharedText(std::make_shared<const std::string>(*text_));
}

Result<ClipboardImage> FakeClipboard::read_image() {
  std::lock_guard lock(mutex_);
  ++image_reads_;
  if (throw_image_) throw std::runtime_error("image read ended abnormally");
  if (!image_error_.empty()) return make_error(image_error_);
  if (!image_) return make_error(std::string(clipboard_errors::kNoImage));
  return image_;
}

Status FakeClipboard::write_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!write_error_.empty()) return make_error(std::exchange(write_error_, {}));
  text_ = text;
  image_.reset();
  return ok_status();
}

Status FakeClipboard::write_image(std::string_view png) {
  auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), /*keep_file=*/true);
  std::lock_guard lock(mutex_);
  if (!write_error_.empty()) return make_error(std::exchange(write_error_, {}));
  if (!decoded.ok()) return make_error(std::string(clipboard_errors::kBadPng) + ": " + decoded.error());
  text_.reset();
  image_ = std::make_shared<const RgbaImage>(std::move(decoded).value());
  return ok_status();
}

Status FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  if (!write_error_.empty()) return make_error(std::exchange(write_error_, {}));
  text_.reset();
  image_.reset();
  return ok_status();
}

Status FakeClipboard::also_on_primary() {
  std::lock_guard lock(mutex_);
  if (!text_ && !image_) return make_error(std::string(clipboard_errors::kNotOwnContent));
  primary_ = text_;
  ++primary_writes_;
  return ok_status();
}

std::optional<std::string> FakeClipboard::primary() const {
  std::lock_guard lock(mutex_);
  return primary_;
}

int FakeClipboard::primary_writes() const {
  std::lock_guard lock(mutex_);
  return primary_writes_;
}

std::optional<std::uint64_t> FakeClipboard::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void FakeClipboard::set_generation(std::optional<std::uint64_t> generation) {
  std::lock_guard lock(mutex_);
  generation_ = generation;
}

bool FakeClipboard::wait_for_change(std::uint64_t generation, std::chrono::steady_clock::time_point until) {
  std::function<void(std::chrono::steady_clock::time_point)> hook;
  {
    std::lock_guard lock(mutex_);
    waits_.push_back(generation);
    hook = wait_hook_;
  }
  if (hook) hook(until);
  std::lock_guard lock(mutex_);
  return generation_ != generation;
}

void FakeClipboard::on_wait(std::function<void(std::chrono::steady_clock::time_point)> hook) {
  std::lock_guard lock(mutex_);
  wait_hook_ = std::move(hook);
}

void FakeClipboard::on_read(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  read_hook_ = std::move(hook);
}

std::vector<std::uint64_t> FakeClipboard::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

void FakeClipboard::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

void FakeClipboard::set_image(ClipboardImage image) {
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
}

void FakeClipboard::fail_text(std::string error) {
  std::lock_guard lock(mutex_);
  text_error_ = std::move(error);
}

void FakeClipboard::fail_image(std::string error) {
  std::lock_guard lock(mutex_);
  image_error_ = std::move(error);
}

void FakeClipboard::throw_text(bool on) {
  std::lock_guard lock(mutex_);
  throw_text_ = on;
}

void FakeClipboard::throw_image(bool on) {
  std::lock_guard lock(mutex_);
  throw_image_ = on;
}

void FakeClipboard::fail_writes(std::string error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

ClipboardImage FakeClipboard::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

int FakeClipboard::text_reads() const {
  std::lock_guard lock(mutex_);
  return text_reads_;
}

int FakeClipboard::image_reads() const {
  std::lock_guard lock(mutex_);
  return image_reads_;
}

}  // namespace qb::testing
