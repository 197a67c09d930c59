#include "gtk/web/returned_keys.h"

#include <algorithm>

#include "ground/log.h"

namespace qb::gtk {

ReturnedKeys::ReturnedKeys(GtkWidget* view) : view_(view) {
  // Before the view's own handler, which hands the press to WebKit.
  press_handler_ = g_signal_connect(view_, "key-press-event", G_CALLBACK(on_view_press), this);
  // A key snooper is the one hook that sees an event GTK is about to drop as not viewable.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  snooper_ = gtk_key_snooper_install(on_any_key, this);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

ReturnedKeys::~ReturnedKeys() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_key_snooper_remove(snooper_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_handler_disconnect(view_, press_handler_);
}

gboolean ReturnedKeys::on_view_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* keys = static_cast<ReturnedKeys*>(self);
  keys->recent_[keys->next_] = {event->time, event->hardware_keycode};
  keys->next_ = (keys->next_ + 1) % keys->recent_.size();
  return FALSE;
}

bool ReturnedKeys::taken_by_view(const GdkEventKey& event) const {
  return std::any_of(recent_.begin(), recent_.end(), [&event](const Press& press) {
    return press.time == event.time && press.keycode == event.hardware_keycode;
  });
}

gint ReturnedKeys::on_any_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* keys = static_cast<ReturnedKeys*>(self);
  // Releases always reach their widget; GTK drops only presses for a window that is not viewable.
  if (event->type != GDK_KEY_PRESS || !event->window || gdk_window_is_viewable(event->window)) return FALSE;
  GdkWindow* own = gtk_widget_get_window(gtk_widget_get_toplevel(keys->view_));
  if (!own || gdk_window_get_toplevel(event->window) != own || !keys->taken_by_view(*event)) return FALSE;
  log::debug("[WINDOW] A key press the page left unhandled came back after the hide; the web view takes it");
  GTK_WIDGET_GET_CLASS(keys->view_)->key_press_event(keys->view_, event);
  return TRUE;
}

}  // namespace qb::gtk
