// Loaded into the web engine's page process. The C library's allocator keeps what the page frees
// inside its heaps (start-up's garbage, the pictures of entries gone from the history), and nothing
// in the engine gives it back: on the host's word, once the page has been idle a while, this hands
// the free pages back to the system and answers with the process's resident size before and after.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "memory_message.h"

static gboolean on_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer data) {
  (void)page;
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), QB_RETURN_FREE_MEMORY_MESSAGE) != 0) return FALSE;
  gint64 before = qb_resident_kib();
  malloc_trim(0);
  gint64 after = qb_resident_kib();
  webkit_user_message_send_reply(
      message, webkit_user_message_new(QB_RETURN_FREE_MEMORY_MESSAGE, g_variant_new("(xx)", before, after)));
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
