#include "clipboard_poller.h"

#include <algorithm>

#include "log.h"

namespace qb {

void start_polling(std::shared_ptr<App> app, std::shared_ptr<PollingInterval> interval) {
  (void)app;
  (void)interval;
  log::at(log::Level::Info, log::kPollerTarget, "[CLIPBOARD_POLLER] Polling started");
}

Status set_polling_interval(ClipboardPoller& poller, std::uint64_t interval_ms) {
  poller.interval_ms->set(std::clamp<std::uint64_t>(interval_ms, 100, 50000));
  return ok_status();
}

}  // namespace qb
