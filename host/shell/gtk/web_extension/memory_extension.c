// Loaded into the web engine's page process. What the page lets go of (start-up's garbage, the texts
// and pictures of entries gone from the history) waits for the script engine's next collection, and
// the C library's allocator then keeps it inside its heaps: nothing in the engine gives it back. On
// the host's word, once the page has been idle a while, this asks for a collection, and a moment
// later hands the free pages back to the system and answers with the resident size before and after.
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "memory_message.h"

static gint64 resident_kib(void) {
  long size = 0, resident = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  int read = fscanf(statm, "%ld %ld", &size, &resident);
  fclose(statm);
  return read == 2 ? (gint64)resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// The engine runs the collection it was asked for on a timer of its own, soon after the ask.
#define COLLECTION_WAIT_MS 1000

struct Ask {
  WebKitUserMessage *message;
  gint64 before;
};

static gboolean give_back(gpointer data) {
  struct Ask *ask = data;
  malloc_trim(0);
  gint64 after = resident_kib();
  webkit_user_message_send_reply(ask->message, webkit_user_message_new(QB_RETURN_FREE_MEMORY_MESSAGE,
                                                                       g_variant_new("(xx)", ask->before, after)));
  g_object_unref(ask->message);
  g_free(ask);
  return G_SOURCE_REMOVE;
}

static gboolean on_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer data) {
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), QB_RETURN_FREE_MEMORY_MESSAGE) != 0) return FALSE;
  struct Ask *ask = g_new0(struct Ask, 1);
  ask->message = g_object_ref(message);
  ask->before = resident_kib();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) JSGarbageCollect(context);
  g_timeout_add(COLLECTION_WAIT_MS, give_back, ask);
  return TRUE;
}

static void on_page_created(WebKitWebExtension *extension, WebKitWebPage *page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
