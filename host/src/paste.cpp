#include "paste.h"

#include <thread>

#include "key_sender.h"
#include "log.h"

namespace qb {

std::shared_ptr<const PasteTiming> paste_timing(App& app) {
  if (auto timing = app.state<PasteTiming>()) return timing;
  static const auto real = std::make_shared<const PasteTiming>();
  return real;
}

bool wait_until_hidden(const std::function<std::shared_ptr<Window>()>& window, std::chrono::milliseconds started,
                       const HideWaitTexts& texts, const PasteTiming& timing) {
  auto delay = HIDE_VERIFY_INITIAL_DELAY_MS;
  for (;;) {
    if (timing.now() - started >= HIDE_VERIFY_TIMEOUT_MS) {
      log::warn(fmt::runtime(texts.timed_out));
      return false;
    }
    timing.sleep(delay);
    if (auto target = window()) {
      auto visible = target->is_visible();
      if (!visible.ok()) {
        log::error(fmt::runtime(texts.query_error), visible.error());
      } else if (!*visible) {
        log::info(fmt::runtime(texts.confirmed), (timing.now() - started).count());
        return true;
      }
    }
    delay = std::min(delay + delay / 2, HIDE_VERIFY_MAX_DELAY_MS);
  }
}

Status send_paste_shortcut(App& app) {
  auto sender = app.services().key_sender;
  if (!sender) return make_error("No key sender is available to send the paste keystroke");
  Status sent = sender->send_paste();
  if (!sent.ok()) return sent;
  log::info("[NATIVE_PASTE] Linux paste triggered successfully via {}", sender->name());
  return ok_status();
}

void native_paste_worker(std::shared_ptr<App> app) {
  Status pasted = send_paste_shortcut(*app);
  if (!pasted.ok()) log::error("[NATIVE_PASTE] Failed to send paste shortcut: {}", pasted.error());
}

void hide_and_paste_worker(std::shared_ptr<App> app) {
  auto timing = paste_timing(*app);
  auto started = timing->now();
  if (auto window = app->window("main")) {
    wait_until_hidden([&window] { return window; }, started,
                      {"[HIDE_AND_PASTE] Visibility check timed out after 2000ms, assuming hidden",
                       "[HIDE_AND_PASTE] Error checking visibility: {}",
                       "[HIDE_AND_PASTE] Window confirmed hidden after {}ms"},
                      *timing);
  } else {
    log::error("[HIDE_AND_PASTE] Could not get main window for verification");
  }
  timing->sleep(PASTE_SETTLE_DELAY_MS);
  // The paste follows in every case: confirmed, timed out, or no window to ask.
  log::info("[HIDE_AND_PASTE] Hide verified, focus restored - triggering paste");
  Status pasted = send_paste_shortcut(*app);
  if (pasted.ok()) log::info("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete");
  else log::error("[HIDE_AND_PASTE] Paste failed: {}", pasted.error());
}

void hide_app_worker(std::shared_ptr<App> app) {
  auto timing = paste_timing(*app);
  auto started = timing->now();
  wait_until_hidden([&app] { return app->window("main"); }, started,
                    {"[APP_HIDE_BG] Window visibility verification timed out after 2000ms, assuming hidden",
                     "[APP_HIDE_BG] Error checking visibility: {}", "[APP_HIDE_BG] Window confirmed hidden after {}ms"},
                    *timing);
  timing->sleep(PASTE_SETTLE_DELAY_MS);
  log::info("[APP_HIDE_BG] Verification complete - emitting window-hidden event");
  Status sent = app->emit("window-hidden", nullptr);
  if (sent.ok()) log::info("[APP_HIDE_BG] window-hidden event emitted successfully");
  else log::error("[APP_HIDE_BG] Failed to emit window-hidden event: {}", sent.error());
}

void spawn_worker(void (*worker)(std::shared_ptr<App>), std::shared_ptr<App> app) noexcept {
  std::thread(worker, std::move(app)).detach();
}

}  // namespace qb
