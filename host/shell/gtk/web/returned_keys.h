#pragma once
// WebKit hands each key press the page leaves unhandled back to GTK, and marks its view so that the
// press it hands back passes the view untouched. GTK drops a press for a window that is no longer
// viewable: when the window hides while the page still weighs a press (the Alt of the alt+v that hides
// it), the mark stays and eats the first key press after the next show. ReturnedKeys gives such a
// dropped press to the view itself, which uses the mark up.
// Seen with WebKitGTK 2.50.6 on GTK 3.24.38. Goes when WebKit clears the mark of a press GTK drops:
// tests/e2e/first_enter.test.mjs passes without it.

#include <array>
#include <cstddef>

#include <gtk/gtk.h>

namespace qb::gtk {

class ReturnedKeys {
 public:
  explicit ReturnedKeys(GtkWidget* view);
  ~ReturnedKeys();
  ReturnedKeys(const ReturnedKeys&) = delete;
  ReturnedKeys& operator=(const ReturnedKeys&) = delete;

 private:
  static gboolean on_view_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gint on_any_key(GtkWidget*, GdkEventKey* event, gpointer self);
  bool taken_by_view(const GdkEventKey& event) const;

  struct Press {
    guint32 time = 0;
    guint16 keycode = 0;
  };
  GtkWidget* view_;
  gulong press_handler_ = 0;
  guint snooper_ = 0;
  // The view's last presses: a press WebKit hands back is one of them, a press still queued from
  // before the hide is not.
  std::array<Press, 8> recent_{};
  std::size_t next_ = 0;
};

}  // namespace qb::gtk
