#include "gtk/gtk_loop.h"

#include <gtk/gtk.h>

namespace qb::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkLoop::GtkLoop() : main_thread_(std::this_thread::get_id()) {}

void GtkLoop::post(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned, destroy_work);
}

void GtkLoop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, owned, destroy_work);
}

void GtkLoop::quit(int exit_code) {
  if (!on_main_thread()) {
    post([this, exit_code] { quit(exit_code); });
    return;
  }
  exit_code_ = exit_code;
  if (!quitting_) {
    quitting_ = true;
    gtk_main_quit();
  }
}

int GtkLoop::run() {
  gtk_main();
  return exit_code_;
}

}  // namespace qb::gtk
