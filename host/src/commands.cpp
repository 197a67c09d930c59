#include "commands.h"

#include "clipboard_poller.h"
#include "log.h"
#include "paste.h"
#include "toggle.h"

namespace qb {

Status native_paste(App& app) {
  log::info("[NATIVE_PASTE] Command invoked");
  spawn_worker(native_paste_worker, app.shared_from_this());
  return ok_status();
}

Status handle_tray_toggle_window(App& app) {
  log::info("[TRAY] Tray toggle window triggered");
  auto window = app.window("main");
  if (!window) {
    log::error("[TRAY] Failed to get main window for tray toggle");
    return make_error("Failed to get main window");
  }
  handle_window_visibility(app, *window);
  return ok_status();
}

Status hide_app(App& app) {
  log::info("[APP_HIDE] hide_app command invoked - initiating instant hide");
  auto window = app.window("main");
  if (!window) return make_error("Failed to get main window");
  (void)window->set_always_on_top(false);
  Status hidden = window->hide();
  if (!hidden.ok()) {
    log::error("[APP_HIDE] Failed to hide application via command: {}", hidden.error());
    return make_error("Failed to hide application: " + hidden.error());
  }
  log::info("[APP_HIDE] Application hide initiated - returning immediately");
  spawn_worker(hide_app_worker, app.shared_from_this());
  return ok_status();
}

Status hide_and_paste(App& app) {
  log::info("[HIDE_AND_PASTE] Command invoked - starting atomic hide+paste sequence");
  log::info("[HIDE_AND_PASTE] Stack/Context trace: checking if this is called on startup");
  auto window = app.window("main");
  if (!window) return make_error("Failed to get main window");
  // Always-on-top stays as it was.
  Status hidden = window->hide();
  if (!hidden.ok()) {
    log::error("[HIDE_AND_PASTE] Failed to hide application: {}", hidden.error());
    return make_error("Failed to hide application: " + hidden.error());
  }
  log::info("[HIDE_AND_PASTE] Application hidden - spawning verification thread");
  spawn_worker(hide_and_paste_worker, app.shared_from_this());
  return ok_status();
}

Status tray_clear_history(App& app) {
  log::info("[TRAY] Clear history triggered from tray menu");
  if (!app.window("main")) {
    log::error("[TRAY] Failed to get main window for clear history");
    return make_error("Failed to get main window");
  }
  // The page clears its history; the host holds none.
  Status sent = app.emit("tray-clear-history", nullptr);
  if (!sent.ok()) {
    log::error("[TRAY] Failed to emit tray-clear-history event: {}", sent.error());
    return make_error("Failed to clear history: " + sent.error());
  }
  log::info("[TRAY] Clear history event emitted successfully");
  return ok_status();
}

Status tray_quit_app(App& app) {
  log::info("[TRAY] Quit app triggered from tray menu");
  app.exit(0);
  return ok_status();
}

Status show_app(App& app) {
  auto window = app.window("main");
  if (!window) return ok_status();
  // No un-minimize step, and no activation time: the toggle's 150 ms rule does not cover this show.
  Status shown = window->show();
  if (!shown.ok()) log::error("[APP] Failed to show window via show_app: {}", shown.error());
  Status focused = window->set_focus();
  if (!focused.ok()) log::error("[APP] Failed to focus window via show_app: {}", focused.error());
  Status on_top = window->set_always_on_top(true);
  if (!on_top.ok()) log::error("[APP] Failed to set always_on_top via show_app: {}", on_top.error());
  log::info("[APP] show_app executed with activation sequence");
  return ok_status();
}

Status exit_app(App& app) {
  log::info("[APP] exit_app command invoked - exiting application");
  app.exit(0);
  return ok_status();
}

std::optional<Answer> dispatch_command(App& app, const Invocation& call) {
  const std::string& name = call.command;
  if (name == "native_paste") return Answer::from(native_paste(app));
  if (name == "handle_tray_toggle_window") return Answer::from(handle_tray_toggle_window(app));
  if (name == "hide_app") return Answer::from(hide_app(app));
  if (name == "hide_and_paste") return Answer::from(hide_and_paste(app));
  if (name == "tray_clear_history") return Answer::from(tray_clear_history(app));
  if (name == "tray_quit_app") return Answer::from(tray_quit_app(app));
  if (name == "show_app") return Answer::from(show_app(app));
  if (name == "exit_app") return Answer::from(exit_app(app));
  if (name == "check_accessibility_permissions") return Answer::json(nullptr);
  if (name == "set_polling_interval") {
    // The state first, then the argument; either failure is the bridge's text and the body does not run.
    auto poller = app.state<ClipboardPoller>();
    if (!poller) return Answer::fail("state not managed for field `state` on command `set_polling_interval`");
    auto interval = arg_u64(call, "intervalMs");
    if (!interval.ok()) return Answer::fail(interval.error());
    return Answer::from(set_polling_interval(*poller, interval.value()));
  }
  return std::nullopt;
}

}  // namespace qb
