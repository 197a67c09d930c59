#include "toggle.h"

#include "ground/log.h"
#include "services/key_sender.h"
#include "storage/window_state.h"

namespace qb {

std::chrono::milliseconds monotonic_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<std::chrono::milliseconds> LastWindowActivation::load() const {
  std::lock_guard lock(mutex_);
  return at_;
}

void LastWindowActivation::store(std::chrono::milliseconds at) {
  std::lock_guard lock(mutex_);
  at_ = at;
}

std::shared_ptr<LastWindowActivation> last_window_activation(App& app) {
  return app.shared_state<LastWindowActivation>();
}

void remember_focus_before_show(App& app) {
  if (auto sender = app.services().key_sender) sender->remember_focus();
}

namespace {

void activate(App& app, Window& window, LastWindowActivation& last) {
  remember_focus_before_show(app);
  Status shown = window.show();
  if (shown.ok()) log::info("[WINDOW] Window shown.");
  else log::error("[WINDOW] Failed to show window: {}", shown.error());

  Status focused = window.set_focus();
  if (focused.ok()) log::info("[WINDOW] Window focus set.");
  else log::error("[WINDOW] Failed to focus window: {}", focused.error());

  Status on_top = window.set_always_on_top(true);
  if (on_top.ok()) log::info("[WINDOW] Window always_on_top set to true.");
  else log::error("[WINDOW] Failed to set always_on_top to true: {}", on_top.error());

  // Stored whether or not the steps above succeeded.
  auto at = last.now();
  last.store(at);
  log::info("[WINDOW] Marked window as activated at timestamp: {} (from handle_window_visibility)", at.count());
  log::info("[WINDOW] Window activation attempt completed.");
}

}  // namespace

void save_window_state(App& app, const char* when) {
  auto store = app.services().window_state;
  Status saved = store ? store->save(state_flags::kAll) : Status(make_error("window-state store is not available"));
  if (!saved.ok()) log::error("[WINDOW_STATE] Failed to save window state {}: {}", when, saved.error());
}

namespace {

void hide(App& app, Window& window) {
  log::info("[WINDOW] Window is visible and not minimized. Attempting to hide.");
  // Saved while the window is still visible, so the record says it was shown.
  save_window_state(app, "before hiding");

  Status on_top = window.set_always_on_top(false);
  if (on_top.ok()) log::info("[WINDOW] Window always_on_top set to false.");
  else log::error("[WINDOW] Failed to set always_on_top to false: {}", on_top.error());

  Status hidden = window.hide();
  if (hidden.ok()) log::info("[APP] Application hidden successfully via window.hide().");
  else log::error("[APP] Failed to hide application: {}", hidden.error());
}

}  // namespace

void handle_window_visibility(App& app, Window& window) {
  log::info("[WINDOW] handle_window_visibility called.");
  // A failed query counts as hidden and as not minimized.
  auto visible_query = window.is_visible();
  bool visible = visible_query.ok() && *visible_query;
  auto minimized_query = window.is_minimized();
  bool minimized = minimized_query.ok() && *minimized_query;
  log::info("[WINDOW] Window state: visible={}, minimized={}", visible, minimized);

  auto last = last_window_activation(app);
  auto now = last->now();
  auto previous = last->load();
  bool recently_activated = previous && (now > *previous ? now - *previous : std::chrono::milliseconds(0)) < RECENT_ACTIVATION_MS;

  if (recently_activated || minimized || !visible) {
    log::info("[WINDOW] Showing window (minimized={}, hidden={}, recently_activated={})", minimized, !visible,
              recently_activated);
    activate(app, window, *last);
  } else {
    hide(app, window);
  }
}

}  // namespace qb
