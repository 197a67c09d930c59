#pragma once
// The clipboard watcher: one task for the life of the process that reads the clipboard at the shared
// polling interval, reduces what it finds to a fingerprint, and tells the page `clipboard-changed` when
// the fingerprint differs from the last one, or `permission-error` when reads fail for an access
// reason. It never logs or sends clipboard content; content that its owner marks secret is not even
// read (the clipboard answers clipboard_errors::kSecretContent) and counts as none. What it read at a
// change it keeps as a sighting for the page's capture, whose read may come after the next copy.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "clipboard/clipboard.h"
#include "commands/clipboard_sightings.h"

namespace qb {

inline constexpr std::uint64_t DEFAULT_POLLING_INTERVAL_MS = 2000;
inline constexpr std::uint64_t MIN_POLLING_INTERVAL_MS = 100;
inline constexpr std::uint64_t MAX_POLLING_INTERVAL_MS = 50000;
// The shortest time between the starts of two reads, however fast the clipboard changes: the changes
// that come within it are answered by one read after it. As short as the shortest interval.
inline constexpr std::chrono::milliseconds kMinReadGap{MIN_POLLING_INTERVAL_MS};

// A read error containing one of these (case-sensitive, plain substring) is an access error.
inline constexpr std::array<std::string_view, 5> PERMISSION_ERROR_PATTERNS = {
    "permission denied", "removable volume", "sandboxed", "access denied", "not allowed"};

// The polling interval shared between the watcher task and `set_polling_interval`.
struct PollingInterval {
  mutable std::shared_mutex lock;
  std::uint64_t ms = DEFAULT_POLLING_INTERVAL_MS;

  std::uint64_t get() const {
    std::shared_lock read(lock);
    return ms;
  }
  void set(std::uint64_t value) {
    std::unique_lock write(lock);
    ms = value;
  }
};

struct ClipboardPoller {
  std::shared_ptr<PollingInterval> interval_ms;
  explicit ClipboardPoller(std::uint64_t interval = DEFAULT_POLLING_INTERVAL_MS)
      : interval_ms(std::make_shared<PollingInterval>()) {
    interval_ms->ms = interval;
  }
};

bool is_permission_error(std::string_view error_text);

// 100 for every value up to 100, at most 50000, the values between unchanged.
std::uint64_t clamp_polling_interval(std::uint64_t interval_ms);

// A fast 64-bit hash of the whole content (XXH64, seed 0).
std::uint64_t content_hash(std::span<const std::uint8_t> bytes);

// Fingerprints. Each begins with the short form ("text:<bytes>", "image:<bytes>:<head>:<tail>") and
// ends with ":" and the content hash in hexadecimal, so that a new content of the same length (or an
// image whose first and last 16 bytes agree) still counts as a change.
// An empty text has no fingerprint (empty answer); an image without bytes is "image:empty".
std::string text_fingerprint(std::string_view utf8);
std::string image_fingerprint(std::span<const std::uint8_t> rgba);

// The task's own state; cycles run one after the other on the task's thread.
class ClipboardWatcher {
 public:
  using Emit = std::function<Status(const std::string& event, const Json& payload)>;

  // Without `sightings` the event's payload is null; with them it is {"sighting": n}.
  ClipboardWatcher(std::shared_ptr<Clipboard> clipboard, Emit emit,
                   std::shared_ptr<ClipboardSightings> sightings = nullptr);

  // One polling cycle: text read, then image read, then compare and report. While the clipboard's
  // generation stays where the last reads found it, their answers stand and nothing is read.
  void run_cycle();

  // Waits until the clipboard may have changed since the last reads, or until `until`. True when it
  // may have (at once when it moved during those reads); false at `until`, and at once when the
  // platform cannot tell.
  bool wait_for_change(std::chrono::steady_clock::time_point until);

  std::uint64_t poll_count() const { return poll_count_; }

 private:
  std::optional<Result<std::string>> text_fingerprint_job();
  std::optional<Result<std::string>> image_fingerprint_job();
  void read_clipboard();
  void check_access(const std::string& error_text);
  void note_refusal(const std::string& error_text);

  std::shared_ptr<Clipboard> clipboard_;
  Emit emit_;
  std::shared_ptr<ClipboardSightings> sightings_;
  // What this cycle's reads answered, held only until the cycle ends.
  SharedText read_text_;
  ClipboardImage read_image_;
  std::string last_fingerprint_;
  bool permission_error_reported_ = false;
  std::uint64_t poll_count_ = 0;
  // The last reads' answers as fingerprints (nullopt: the job failed), and the generation they were
  // all made in (nullopt: unknown, or it moved during the reads).
  std::optional<Result<std::string>> text_answer_;
  std::optional<Result<std::string>> image_answer_;
  std::optional<std::uint64_t> answers_generation_;
  // The image last fingerprinted: while the clipboard answers the same object, its pixels are not
  // hashed again.
  std::weak_ptr<const RgbaImage> last_image_;
  std::string last_image_fingerprint_;
  // The same for the text: a text of 50 MB is neither copied nor hashed again on every cycle.
  std::weak_ptr<const std::string> last_text_;
  std::string last_text_fingerprint_;
  // The last refused image's error, logged once while it stays.
  std::string last_refusal_;
  // The content its owner marks secret was told in the log; again only after other content.
  bool secret_reported_ = false;
};

// The task's clock and its waits; the tests give their own.
struct PollTimer {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits until the time given (at once when it has passed); answers false to end the loop (only
  // tests do).
  std::function<bool(std::chrono::steady_clock::time_point)> sleep_until;
};

// The task body: runs a cycle at once and then one after each wait, the wait read from the shared
// interval just before it begins. Where the platform reports changes of the clipboard, a change ends
// the wait early, so that each copy is read as it comes, the reads at least kMinReadGap apart; the
// interval is the longest time between two cycles.
void run_polling(std::shared_ptr<App> app, std::shared_ptr<PollingInterval> interval, const PollTimer& timer);

// Starts the watcher on a thread of its own for the life of the process, holding the application,
// which lives as long (app.h).
void start_polling(std::shared_ptr<App> app, std::shared_ptr<PollingInterval> interval);

// Body of the host command: stores the value clamped to 100..50000 ms; the watcher uses it from its
// next wait on (a wait under way keeps its length).
Status set_polling_interval(ClipboardPoller& poller, std::uint64_t interval_ms);

}  // namespace qb
