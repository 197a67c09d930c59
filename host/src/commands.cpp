#include "commands.h"

#include "clipboard/clipboard.h"
#include "commands/clipboard_commands.h"
#include "clipboard_poller.h"
#include "page_ends.h"
#include "commands/image_conversion.h"
#include "ground/log.h"
#include "paste.h"
#include "quitting.h"
#include "toggle.h"

namespace qb {

Status native_paste(App& app) {
  log::info("[NATIVE_PASTE] Command invoked");
  spawn_worker([app = app.shared_from_this()] { native_paste_worker(app); });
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
  spawn_worker([app = app.shared_from_this()] { hide_app_worker(app); });
  return ok_status();
}

Status hide_and_paste(App& app) {
  log::info("[HIDE_AND_PASTE] Command invoked - starting atomic hide+paste sequence");
  log::info("[HIDE_AND_PASTE] Stack/Context trace: checking if this is called on startup");
  auto window = app.window("main");
  if (!window) return make_error("Failed to get main window");
  // Read before the hide, after which the window manager may make another window active.
  const std::uint64_t back = paste_window_at_pick(app);
  // Always-on-top stays as it was.
  Status hidden = window->hide();
  if (!hidden.ok()) {
    log::error("[HIDE_AND_PASTE] Failed to hide application: {}", hidden.error());
    return make_error("Failed to hide application: " + hidden.error());
  }
  log::info("[HIDE_AND_PASTE] Application hidden - spawning verification thread");
  spawn_worker([app = app.shared_from_this(), back] { hide_and_paste_worker(app, back); });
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
  remember_focus_before_show(app);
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

namespace {

// A body of the table for a command that reads no arguments.
template <Status (*Body)(App&)>
Answer without_arguments(App& app, const Invocation&) {
  return Answer::from(Body(app));
}

// There is no such permission to check on this platform.
Answer check_accessibility_permissions(App&, const Invocation&) { return Answer::json(nullptr); }

Answer quit_pending_writes_command(App& app, const Invocation& call) {
  QB_TRY(size, arg_u64(call, "size"));
  return Answer::from(quit_pending_writes(app, size));
}

// The page asks at its start: a page that follows a process that ended tells the user what was lost.
Answer take_page_end_command(App& app, const Invocation&) {
  auto reason = take_page_end(app);
  return reason ? Answer::json(Json{{"reason", *reason}}) : Answer::json(nullptr);
}

Answer set_polling_interval_command(App& app, const Invocation& call) {
  // The state first, then the argument; either failure is the bridge's text and the body does not run.
  auto poller = app.state<ClipboardPoller>();
  if (!poller) return Answer::fail("state not managed for field `state` on command `set_polling_interval`");
  QB_TRY(interval, arg_u64(call, "intervalMs"));
  return Answer::from(set_polling_interval(*poller, interval));
}

// The one table of host commands. tools/host-commands.mjs reads the names from it for the page's
// fake host: one row per line, `{"name", body},`.
constexpr HostCommand kHostCommands[] = {
    {"native_paste", without_arguments<native_paste>},
    {"handle_tray_toggle_window", without_arguments<handle_tray_toggle_window>},
    {"hide_app", without_arguments<hide_app>},
    {"hide_and_paste", without_arguments<hide_and_paste>},
    {"tray_clear_history", without_arguments<tray_clear_history>},
    {"tray_quit_app", without_arguments<tray_quit_app>},
    {"show_app", without_arguments<show_app>},
    {"exit_app", without_arguments<exit_app>},
    {"check_accessibility_permissions", check_accessibility_permissions},
    {"set_polling_interval", set_polling_interval_command},
    {"process_clipboard_image", process_clipboard_image},
    {"read_clipboard_text", read_clipboard_text},
    {"read_text_piece", read_text_piece},
    {"append_text_piece", append_text_piece},
    {"write_clipboard_text", write_clipboard_text},
    {"quit_pending_writes", quit_pending_writes_command},
    {"take_page_end", take_page_end_command},
};

}  // namespace

std::span<const HostCommand> host_commands() { return kHostCommands; }

}  // namespace qb
