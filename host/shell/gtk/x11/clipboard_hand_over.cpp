#include "gtk/x11/clipboard_hand_over.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <gdk/gdkx.h>
// Xlib names a macro Status; ours is a type.
#undef Status

#include "ground/log.h"

namespace qb::gtk {

namespace {

// How often the hand-over's wait looks at what the manager did.
constexpr std::chrono::milliseconds kHandOverCheck{5};

}  // namespace

void hand_over_to_manager(GdkDisplay* display, bool image, const hand_over::Bounds& bounds) {
  if (!gdk_display_supports_clipboard_persistence(display)) {
    log::info("[CLIPBOARD] No clipboard manager runs: the clipboard empties as the program ends");
    return;
  }
  // The manager fetches these targets from us while we wait. An image only as PNG: each other format
  // would be encoded on demand, which for a large image takes longer than the wait.
  std::vector<GdkAtom> targets;
  if (image) {
    targets.push_back(gdk_atom_intern_static_string("image/png"));
  } else {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
    for (gint i = 0; i < count; ++i) targets.push_back(gdk_atom_intern(entries[i].target, FALSE));
    gtk_target_table_free(entries, count);
    gtk_target_list_unref(list);
  }

  // GTK's own gtk_clipboard_store waits a fixed ten seconds for a manager that does not answer; a
  // quit must not hang that long, nor give up on a manager that is only slow, so the request is made
  // here with a wait of our own (hand_over_wait.h). It ends once the manager has answered and what it
  // fetches from us is done: a manager may answer first and fetch afterwards, and one still reading
  // from us as the program ends loses the content (and a window of ours it was told about goes away
  // under it).
  using Clock = std::chrono::steady_clock;
  struct Wait {
    GMainLoop* loop = nullptr;
    Atom clipboard = None, manager = None;
    bool answered = false, taken = false;
    int requests = 0;
    std::vector<::Window> requestors;  // of our content: an answer by pieces (INCR) goes on on theirs
    Clock::time_point started = Clock::now(), last_activity = started;
    hand_over::Bounds bounds;
    hand_over::Step step = hand_over::Step::Wait;

    hand_over::State now() const {
      auto since = [now = Clock::now()](Clock::time_point then) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - then);
      };
      return {since(started), since(last_activity), answered};
    }
  } wait;
  wait.bounds = bounds;
  wait.loop = g_main_loop_new(nullptr, FALSE);
  wait.clipboard = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");
  wait.manager = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD_MANAGER");
  // Seen before GTK answers them: every request for our content and every step of one by pieces.
  auto watch = +[](GdkXEvent* native, GdkEvent*, gpointer data) -> GdkFilterReturn {
    auto* event = static_cast<XEvent*>(native);
    auto* wait = static_cast<Wait*>(data);
    auto now = std::chrono::steady_clock::now();
    if (event->type == SelectionRequest && event->xselectionrequest.selection == wait->clipboard) {
      ++wait->requests;
      wait->requestors.push_back(event->xselectionrequest.requestor);
      wait->last_activity = now;
    } else if (event->type == PropertyNotify &&
               std::find(wait->requestors.begin(), wait->requestors.end(), event->xproperty.window) !=
                   wait->requestors.end()) {
      wait->last_activity = now;
    } else if (event->type == SelectionNotify && event->xselection.selection == wait->manager) {
      wait->answered = true;
      wait->taken = event->xselection.property != None;  // a refusal names no property
      wait->last_activity = now;
    }
    return GDK_FILTER_CONTINUE;
  };
  gdk_window_add_filter(nullptr, watch, &wait);
  GtkWidget* requestor = gtk_invisible_new_for_screen(gdk_display_get_default_screen(display));
  gtk_widget_realize(requestor);
  GdkWindow* window = gtk_widget_get_window(requestor);
  // The manager's answer is taken by the watch; GTK is told it was handled.
  auto handled = +[](GtkWidget*, GdkEventSelection* event, gpointer) -> gboolean {
    return event->selection == gdk_atom_intern_static_string("CLIPBOARD_MANAGER");
  };
  g_signal_connect(requestor, "selection-notify-event", G_CALLBACK(handled), nullptr);
  // Looked at every few milliseconds: the events that end the wait come in any order. The loop ends
  // only here, and the source with it.
  g_timeout_add(kHandOverCheck.count(), +[](gpointer data) -> gboolean {
    auto* wait = static_cast<Wait*>(data);
    wait->step = hand_over::next_step(wait->now(), wait->bounds);
    if (wait->step == hand_over::Step::Wait) return G_SOURCE_CONTINUE;
    g_main_loop_quit(wait->loop);
    return G_SOURCE_REMOVE;
  }, &wait);
  wait.started = wait.last_activity = Clock::now();
  gdk_display_store_clipboard(display, window, gdk_x11_get_server_time(window), targets.data(),
                              static_cast<gint>(targets.size()));
  g_main_loop_run(wait.loop);
  gdk_window_remove_filter(nullptr, watch, &wait);
  const auto took = wait.now().since_request.count();
  switch (wait.step) {
    case hand_over::Step::Settled:
      if (wait.taken)
        log::info("[CLIPBOARD] Handed the clipboard's content to the clipboard manager in {}ms ({} requests)", took,
                  wait.requests);
      else log::warn("[CLIPBOARD] The clipboard manager refused the clipboard's content");
      break;
    case hand_over::Step::Stalled:
      log::warn("[CLIPBOARD] The clipboard manager did not take the clipboard's content: nothing came from it for "
                "{}ms ({}ms after the request, {} requests)",
                bounds.stall.count(), took, wait.requests);
      break;
    case hand_over::Step::Wait:
    case hand_over::Step::Capped:
      if (wait.answered)
        log::warn("[CLIPBOARD] The clipboard manager was still fetching the clipboard's content after {}ms ({} requests)",
                  took, wait.requests);
      else
        log::warn("[CLIPBOARD] The clipboard manager did not take the clipboard's content within {}ms ({} requests)",
                  took, wait.requests);
      break;
  }
  gtk_widget_destroy(requestor);
  g_main_loop_unref(wait.loop);
}

}  // namespace qb::gtk
