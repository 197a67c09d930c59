#pragma once
#include <webkit2/webkit2.h>

#include <chrono>

#include "gtk/web/free_memory_schedule.h"

namespace qb::gtk {

// Gives free memory back once the page has been idle a while. The C library's allocator keeps
// freed blocks inside its heaps (its trim threshold only ever gives back the heap's top), in this
// process and in the page's: start-up's garbage, the pictures of entries that left the history.
// Both processes give it back (the page's through its extension, web_extension/memory_extension.c)
// when the schedule says so.
class FreeMemoryReturner {
 public:
  explicit FreeMemoryReturner(WebKitWebView* view) : view_(view), last_return_us_(g_get_monotonic_time()) {}
  ~FreeMemoryReturner();
  FreeMemoryReturner(const FreeMemoryReturner&) = delete;
  FreeMemoryReturner& operator=(const FreeMemoryReturner&) = delete;

  // Loads the extension into the page processes `context` starts, if it was built beside the
  // program (or installed below it); without it only this process gives memory back.
  static void use_extension(WebKitWebContext* context);

  // The page made a call: the return waits until it has been quiet a while.
  void note_activity();

 private:
  static gboolean on_timer(gpointer self);
  void return_now();

  WebKitWebView* view_;
  FreeMemorySchedule schedule_;
  guint timer_ = 0;
  gint64 last_activity_us_ = 0;
  gint64 last_return_us_ = 0;
};

}  // namespace qb::gtk
