#include "gtk/web/free_memory.h"

#include <malloc.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "ground/log.h"
#include "gtk/web/web_extension/memory_message.h"

namespace qb::gtk {
namespace {

std::filesystem::path extensions_folder() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto beside = program.parent_path() / QB_WEB_EXTENSIONS_FOLDER;
  auto installed = program.parent_path().parent_path() / "lib" / "quillbox" / QB_WEB_EXTENSIONS_FOLDER;
  for (const auto& folder : {beside, installed})
    if (std::filesystem::is_directory(folder, ec)) return folder;
  return {};
}

// The page's answer: its resident size before and after, which the log gives beside this process's.
struct Pending {
  long host_before_kib;
  long host_after_kib;
};

void on_reply(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  gint64 before = -1, after = -1;
  GVariant* values = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (values && g_variant_is_of_type(values, G_VARIANT_TYPE("(xx)"))) g_variant_get(values, "(xx)", &before, &after);
  log::debug("[MEMORY] Free memory given back after the page's calls: this process {} -> {} KiB resident, the "
             "page's process {}",
             pending->host_before_kib, pending->host_after_kib,
             reply ? fmt::format("{} -> {} KiB", before, after) : std::string("did not answer: ") +
                                                                    (error ? error->message : "no reply"));
}

}  // namespace

void FreeMemoryReturner::use_extension(WebKitWebContext* context) {
  auto folder = extensions_folder();
  if (folder.empty()) {
    log::warn("[MEMORY] No page-process extension beside the program: only this process gives free memory back");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

FreeMemoryReturner::~FreeMemoryReturner() {
  if (timer_) g_source_remove(timer_);
}

void FreeMemoryReturner::note_activity() {
  last_activity_us_ = g_get_monotonic_time();
  // One timer per burst: it looks at the last call when it fires and waits again if needed.
  if (!timer_) timer_ = g_timeout_add(static_cast<guint>(schedule_.idle.count()), &FreeMemoryReturner::on_timer, this);
}

gboolean FreeMemoryReturner::on_timer(gpointer self) {
  auto* returner = static_cast<FreeMemoryReturner*>(self);
  returner->timer_ = 0;
  gint64 now = g_get_monotonic_time();
  auto step = returner->schedule_.at_timer(std::chrono::milliseconds((now - returner->last_activity_us_) / 1000),
                                           std::chrono::milliseconds((now - returner->last_return_us_) / 1000));
  if (step.return_now) returner->return_now();
  if (step.keep_waiting)
    returner->timer_ = g_timeout_add(static_cast<guint>(step.wait.count()), &FreeMemoryReturner::on_timer, self);
  return G_SOURCE_REMOVE;
}

void FreeMemoryReturner::return_now() {
  last_return_us_ = g_get_monotonic_time();
  auto* pending = new Pending{qb_resident_kib(), 0};
  malloc_trim(0);
  pending->host_after_kib = qb_resident_kib();
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(QB_RETURN_FREE_MEMORY_MESSAGE, nullptr), nullptr,
                                       on_reply, pending);
}

}  // namespace qb::gtk
