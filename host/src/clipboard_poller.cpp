#include "clipboard_poller.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "ground/log.h"

namespace qb {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

std::uint64_t round64(std::uint64_t acc, std::uint64_t input) {
  acc += input * kPrime2;
  acc = std::rotl(acc, 31);
  return acc * kPrime1;
}

std::uint64_t merge_round(std::uint64_t acc, std::uint64_t value) {
  acc ^= round64(0, value);
  return acc * kPrime1 + kPrime4;
}

// Unsigned 32-bit, wrapping: hash := hash * 31 + byte over the bytes in the order given.
template <class It>
std::uint32_t window_hash(It first, It last) {
  std::uint32_t hash = 0;
  for (; first != last; ++first) hash = hash * 31u + *first;
  return hash;
}

void log_poller(log::Level level, const std::string& message) { log::at(level, log::kPollerTarget, "{}", message); }

bool is_secret(const std::optional<Result<std::string>>& answer) {
  return answer && !answer->ok() && answer->error() == clipboard_errors::kSecretContent;
}

}  // namespace

bool is_permission_error(std::string_view error_text) {
  return std::any_of(PERMISSION_ERROR_PATTERNS.begin(), PERMISSION_ERROR_PATTERNS.end(),
                     [&](std::string_view pattern) { return error_text.find(pattern) != std::string_view::npos; });
}

std::uint64_t clamp_polling_interval(std::uint64_t interval_ms) {
  return std::clamp(interval_ms, MIN_POLLING_INTERVAL_MS, MAX_POLLING_INTERVAL_MS);
}

std::uint64_t content_hash(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t size = bytes.size();
  const std::uint8_t* const end = p + size;
  std::uint64_t h;
  if (size >= 32) {
    std::uint64_t v1 = kPrime1 + kPrime2, v2 = kPrime2, v3 = 0, v4 = 0 - kPrime1;
    const std::uint8_t* const limit = end - 32;
    do {
      v1 = round64(v1, load64(p));
      v2 = round64(v2, load64(p + 8));
      v3 = round64(v3, load64(p + 16));
      v4 = round64(v4, load64(p + 24));
      p += 32;
    } while (p <= limit);
    h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    h = merge_round(h, v1);
    h = merge_round(h, v2);
    h = merge_round(h, v3);
    h = merge_round(h, v4);
  } else {
    h = kPrime5;
  }
  h += static_cast<std::uint64_t>(size);
  for (; p + 8 <= end; p += 8) {
    h ^= round64(0, load64(p));
    h = std::rotl(h, 27) * kPrime1 + kPrime4;
  }
  if (p + 4 <= end) {
    h ^= static_cast<std::uint64_t>(load32(p)) * kPrime1;
    h = std::rotl(h, 23) * kPrime2 + kPrime3;
    p += 4;
  }
  for (; p < end; ++p) {
    h ^= *p * kPrime5;
    h = std::rotl(h, 11) * kPrime1;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::string text_fingerprint(std::string_view utf8) {
  if (utf8.empty()) return {};
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
  return fmt::format("text:{}:{:x}", utf8.size(), content_hash(bytes));
}

std::string image_fingerprint(std::span<const std::uint8_t> rgba) {
  if (rgba.empty()) return "image:empty";
  const std::size_t k = std::min<std::size_t>(16, rgba.size());
  std::uint32_t head = window_hash(rgba.begin(), rgba.begin() + k);
  std::uint32_t tail = window_hash(rgba.rbegin(), rgba.rbegin() + k);  // from the last byte backwards
  return fmt::format("image:{}:{:x}:{:x}:{:x}", rgba.size(), head, tail, content_hash(rgba));
}

ClipboardWatcher::ClipboardWatcher(std::shared_ptr<Clipboard> clipboard, Emit emit,
                                   std::shared_ptr<ClipboardSightings> sightings)
    : clipboard_(std::move(clipboard)), emit_(std::move(emit)), sightings_(std::move(sightings)) {}

// The text's fingerprint (empty for an empty text); nullopt: the job itself failed.
std::optional<Result<std::string>> ClipboardWatcher::text_fingerprint_job() {
  if (!clipboard_) return Result<std::string>(make_error(std::string(clipboard_errors::kUnavailable)));
  try {
    auto text = clipboard_->read_text();
    if (!text.ok()) return Result<std::string>(make_error(text.error()));
    const SharedText& utf8 = text.value();
    if (!utf8) return Result<std::string>(make_error(std::string(clipboard_errors::kNoText)));
    read_text_ = utf8;
    if (last_text_.lock() != utf8) {
      last_text_fingerprint_ = text_fingerprint(*utf8);
      last_text_ = utf8;
    }
    return Result<std::string>(last_text_fingerprint_);
  } catch (...) {
    return std::nullopt;
  }
}

// The fingerprint, computed where the pixels are and dropped with them; nullopt: the job failed.
std::optional<Result<std::string>> ClipboardWatcher::image_fingerprint_job() {
  if (!clipboard_) return Result<std::string>(make_error(std::string(clipboard_errors::kUnavailable)));
  try {
    auto image = clipboard_->read_image();
    if (!image.ok()) return Result<std::string>(make_error(image.error()));
    const ClipboardImage& pixels = image.value();
    if (!pixels) return Result<std::string>(make_error(std::string(clipboard_errors::kNoImage)));
    read_image_ = pixels;
    if (last_image_.lock() != pixels) {
      last_image_fingerprint_ = image_fingerprint(pixels->rgba);
      last_image_ = pixels;
    }
    return Result<std::string>(last_image_fingerprint_);
  } catch (...) {
    return std::nullopt;
  }
}

// An image that could not be decoded or is over the budget counts as no image; it is logged once, not
// on every cycle while it stays on the clipboard.
void ClipboardWatcher::note_refusal(const std::string& error_text) {
  if (error_text.rfind(clipboard_errors::kBadImage, 0) != 0) {
    last_refusal_.clear();
    return;
  }
  if (error_text == last_refusal_) return;
  last_refusal_ = error_text;
  log_poller(log::Level::Warn, "[CLIPBOARD_POLLER] Clipboard image refused: " + error_text);
}

void ClipboardWatcher::check_access(const std::string& error_text) {
  if (!is_permission_error(error_text) || permission_error_reported_) return;
  log_poller(log::Level::Error, "[CLIPBOARD_POLLER] Permission error: " + error_text);
  (void)emit_("permission-error", nullptr);  // a failed emit is dropped
  permission_error_reported_ = true;
}

// An unchanged clipboard costs no read: each read would ask its owner, often another program, for the
// whole content.
void ClipboardWatcher::read_clipboard() {
  const std::optional<std::uint64_t> before = clipboard_ ? clipboard_->generation() : std::nullopt;
  if (before && before == answers_generation_) return;
  text_answer_ = text_fingerprint_job();
  // Only after the text read has finished.
  image_answer_ = image_fingerprint_job();
  const std::optional<std::uint64_t> after = clipboard_ ? clipboard_->generation() : std::nullopt;
  answers_generation_ = before == after ? before : std::nullopt;
}

bool ClipboardWatcher::wait_for_change(std::chrono::steady_clock::time_point until) {
  if (!clipboard_ || !clipboard_->generation()) return false;
  if (!answers_generation_) return true;
  return clipboard_->wait_for_change(*answers_generation_, until);
}

void ClipboardWatcher::run_cycle() {
  ++poll_count_;
  read_clipboard();
  std::string fingerprint;  // empty: absent

  if (const auto& text = text_answer_) {
    if (text->ok()) {
      permission_error_reported_ = false;
      fingerprint = text->value();
    } else {
      check_access(text->error());
    }
  }

  // An image wins over a text.
  if (const auto& image = image_answer_) {
    if (image->ok()) {
      permission_error_reported_ = false;
      fingerprint = image->value();
      last_refusal_.clear();
    } else {
      note_refusal(image->error());
      check_access(image->error());
    }
  }

  // Left out like an empty clipboard, so that the same text copied again afterwards counts as a copy.
  const bool secret = fingerprint.empty() && (is_secret(text_answer_) || is_secret(image_answer_));
  if (secret && !secret_reported_)
    log_poller(log::Level::Info,
               fmt::format("[CLIPBOARD_POLLER] Poll #{} - Clipboard content marked secret by its owner, not recorded",
                           poll_count_));
  secret_reported_ = secret;

  if (!fingerprint.empty()) {
    if (fingerprint != last_fingerprint_) {
      log_poller(log::Level::Info,
                 fmt::format("[CLIPBOARD_POLLER] Poll #{} - Clipboard changed! Emitting event", poll_count_));
      last_fingerprint_ = std::move(fingerprint);
      Json payload = sightings_ ? Json{{"sighting", sightings_->add(read_text_, read_image_)}} : Json(nullptr);
      (void)emit_("clipboard-changed", payload);  // a failed emit is dropped; the new fingerprint stays
    }
  } else if (secret) {
    last_fingerprint_.clear();
  } else if (!last_fingerprint_.empty()) {
    log_poller(log::Level::Info,
               fmt::format("[CLIPBOARD_POLLER] Poll #{} - Clipboard is now empty, resetting hash", poll_count_));
    last_fingerprint_.clear();
  }
  read_text_.reset();
  read_image_.reset();
}

void run_polling(std::shared_ptr<App> app, std::shared_ptr<PollingInterval> interval, const PollTimer& timer) {
  // Held for as long as the watcher runs, which is until exit, as the application lives (app.h).
  ClipboardWatcher watcher(
      app->services().clipboard,
      [app](const std::string& event, const Json& payload) { return app->emit(event, payload); },
      ClipboardSightings::of(*app));
  for (;;) {
    const auto began = timer.now();
    watcher.run_cycle();
    // The lock is held only to copy the value, never across the wait.
    auto next = timer.now() + std::chrono::milliseconds(interval->get());
    // A flood of changes (a program that copies a thousand times a second) costs a read per gap; the
    // changes within a gap, or during a read, are answered by the next read.
    if (watcher.wait_for_change(next)) next = began + kMinReadGap;
    if (!timer.sleep_until(next)) return;
  }
}

void start_polling(std::shared_ptr<App> app, std::shared_ptr<PollingInterval> interval) {
  // Said here rather than on the new thread: a thread scheduled late on a busy machine could write it
  // after the program's last line, which must say why it ended.
  log_poller(log::Level::Info, "[CLIPBOARD_POLLER] Polling started");
  std::thread([app = std::move(app), interval = std::move(interval)]() mutable {
    PollTimer timer{[] { return std::chrono::steady_clock::now(); },
                    [](std::chrono::steady_clock::time_point until) {
                      std::this_thread::sleep_until(until);
                      return true;
                    }};
    run_polling(std::move(app), std::move(interval), timer);
  }).detach();
}

Status set_polling_interval(ClipboardPoller& poller, std::uint64_t interval_ms) {
  poller.interval_ms->set(clamp_polling_interval(interval_ms));
  return ok_status();
}

}  // namespace qb
