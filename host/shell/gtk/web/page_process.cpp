// The main window's page process: its end is told to the application, and the page is loaded again
// in a new process as the reload rule (page_reloads.h) says, or given up and the user told so.

#include <utility>

#include <fmt/format.h>

#include "services/dialogs.h"
#include "life/log.h"
#include "gtk/web/page_launch_guard.h"
#include "gtk/web/web_window.h"

namespace qb::gtk {
namespace {

std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the program ended it";
  }
  return fmt::format("reason {}", static_cast<int>(reason));
}

std::chrono::milliseconds monotonic_ms() { return std::chrono::milliseconds{g_get_monotonic_time() / 1000}; }

}  // namespace

void WebWindow::watch_page_launches() {
  // A launch whose process ended before the engine heard from it is ended through the engine's API,
  // which then reports the page process's end as for any other.
  set_unreported_launch_handler([this] {
    unreported_launch_ = true;
    webkit_web_view_terminate_web_process(web_view_);
  });
}

void WebWindow::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  bool loaded = w->page_loaded_;
  w->page_loaded_ = false;
  w->handoff_.drop_all();
  PageReloadStep step = w->reloads_.ended(monotonic_ms(), loaded);
  WindowEvent ended{w->label_, WindowEvent::Kind::PageEnded};
  ended.reason = std::exchange(w->unreported_launch_, false) ? "it ended before it reported itself to the web engine"
                                                              : termination_text(reason);
  w->app_.handle_window_event(ended);
  if (step.give_up_now) w->give_up_page();
  if (!step.reload) return;
  if (!loaded) log::warn("[WINDOW] The page had not finished loading");
  if (step.after.count() > 0)
    log::warn("[WINDOW] The page process ended again within a minute: loading the page again in {}ms",
              step.after.count());
  // Never inside the engine's own signal.
  auto reload = +[](gpointer data) -> gboolean {
    auto* window = static_cast<WebWindow*>(data);
    window->reload_source_ = 0;
    webkit_web_view_load_uri(window->web_view_, window->page_url_.c_str());
    return G_SOURCE_REMOVE;
  };
  if (w->reload_source_) g_source_remove(w->reload_source_);
  w->reload_source_ = step.after.count() == 0 ? g_idle_add(reload, w)
                                              : g_timeout_add(static_cast<guint>(step.after.count()), reload, w);
}

void WebWindow::give_up_page() {
  log::error("[WINDOW] The page process of window {} ended {} times in a row before its page had loaded: the page "
             "is not loaded again until the program is started again",
             label_, PageReloads::kEndsToGiveUp);
  if (reload_source_) g_source_remove(reload_source_);
  reload_source_ = 0;
  auto dialogs = app_.services().dialogs;
  if (!dialogs) return;
  MessageDialog notice;
  notice.window = label_;
  notice.kind = DialogKind::Error;
  notice.title = "The window stopped";
  notice.message = fmt::format(
      "The window's page stopped {} times in a row before it could load, and is not loaded again. Your pinned "
      "entries, prompts and settings are kept. Quit Quillbox from its tray icon and start it again.",
      PageReloads::kEndsToGiveUp);
  dialogs->message(notice, [](Status shown) {
    if (!shown.ok()) log::error("[WINDOW] Failed to tell that the page is given up: {}", shown.error());
  });
}

}  // namespace qb::gtk
