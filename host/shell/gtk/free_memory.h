#pragma once
#include <webkit2/webkit2.h>

#include <chrono>

namespace qb::gtk {

// Gives free memory back once the page has been idle a while. The C library's allocator keeps
// freed blocks inside its heaps (its trim threshold only ever gives back the heap's top), in this
// process and in the page's: start-up's garbage, the pictures of entries that left the history.
// Each burst of the page's calls is followed, `kIdle` after its last call, by one return in both
// processes (the page's through its extension, web_extension/memory_extension.c).
class FreeMemoryReturner {
 public:
  static constexpr std::chrono::milliseconds kIdle{3000};

  explicit FreeMemoryReturner(WebKitWebView* view) : view_(view) {}
  ~FreeMemoryReturner();
  FreeMemoryReturner(const FreeMemoryReturner&) = delete;
  FreeMemoryReturner& operator=(const FreeMemoryReturner&) = delete;

  // Loads the extension into the page processes `context` starts, if it was built beside the
  // program (or installed below it); without it only this process gives memory back.
  static void use_extension(WebKitWebContext* context);

  // The page made a call: the return waits until it has been quiet for `kIdle`.
  void note_activity();

 private:
  static gboolean on_timer(gpointer self);
  void return_now();

  WebKitWebView* view_;
  guint timer_ = 0;
  gint64 last_activity_us_ = 0;
};

}  // namespace qb::gtk
