#pragma once
// The clipboard watcher's shared state and task.

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "app.h"

namespace qb {

inline constexpr std::uint64_t DEFAULT_POLLING_INTERVAL_MS = 2000;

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

// Starts the watcher for the life of the process.
void start_polling(std::shared_ptr<App> app, std::shared_ptr<PollingInterval> interval);

// Body of the host command: stores the value clamped to 100..50000 ms.
Status set_polling_interval(ClipboardPoller& poller, std::uint64_t interval_ms);

}  // namespace qb
