// The main window's page process: its end is told to the application, and the page is loaded again
// in a new process as the reload rule (page_reloads.h) says, or given up and the user told so.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "services/dialogs.h"
#include "ground/log.h"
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

void WebWindow::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  bool loaded = w->page_loaded_;
  w->page_loaded_ = false;
  w->handoff_.drop_all();
  PageReloadStep step = w->reloads_.ended(monotonic_ms(), loaded);
  WindowEvent ended{w->label_, WindowEvent::Kind::PageEnded};
  ended.reason = termination_text(reason);
  w->app_.handle_window_event(ended);
  if (step.give_up_now) w->give_up_page(step.after);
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

void WebWindow::give_up_page(std::chrono::milliseconds retry) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(retry).count();
  log::error("[WINDOW] The page process of window {} ended {} times in a row before its page had loaded, or too often "
             "to go on: the page rests, and is loaded again when the window is asked for, or by itself in {} min",
             label_, PageReloads::kEndsToGiveUp, minutes);
  if (reload_source_) g_source_remove(reload_source_);
  reload_source_ = g_timeout_add_seconds(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::seconds>(retry).count()),
      +[](gpointer data) -> gboolean {
        auto* window = static_cast<WebWindow*>(data);
        window->reload_source_ = 0;
        window->bring_page_back("its rest is over");
        return G_SOURCE_REMOVE;
      },
      this);
  // Told once for a row of rests: a page that cannot load now is not announced again each time.
  if (reloads_.rests() > 1) return;
  auto dialogs = app_.services().dialogs;
  if (!dialogs) return;
  MessageDialog notice;
  notice.window = label_;
  notice.kind = DialogKind::Error;
  notice.title = "The window stopped";
  notice.message = fmt::format(
      "The window's page stopped again and again (the system may be short of memory). It is loaded again when you "
      "open the window (alt+v, the tray icon, or starting Quillbox again), and by itself {}. Your pinned entries, "
      "prompts and settings are kept, and the last things you copy meanwhile are added when the page is back.",
      minutes == 1 ? std::string("in a minute") : fmt::format("in {} minutes", minutes));
  dialogs->message(notice, [](Status shown) {
    if (!shown.ok()) log::error("[WINDOW] Failed to tell that the page is given up: {}", shown.error());
  });
}

void WebWindow::bring_page_back(const char* why) {
  if (!reloads_.try_again()) return;
  if (reload_source_) g_source_remove(reload_source_);
  reload_source_ = 0;
  log::warn("[WINDOW] The page of window {} is loaded again: {}", label_, why);
  webkit_web_view_load_uri(web_view_, page_url_.c_str());
}

}  // namespace qb::gtk
