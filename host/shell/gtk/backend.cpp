#include "backend.h"

#include <gtk/gtk.h>

#include "../log.h"
#include "../window_state_store.h"
#include "clipboard_gtk.h"
#include "dialogs_gtk.h"
#include "gtk_loop.h"
#include "hot_keys_gtk.h"
#include "notifications_gtk.h"
#include "opener_gtk.h"
#include "key_sender_xtest.h"
#include "tray_gtk.h"
#include "web_window.h"

namespace qb::gtk {
namespace {

class GtkBackend final : public Backend {
 public:
  EventLoop& loop() override { return loop_; }

  Result<std::shared_ptr<Window>> create_window(App& app, const MainWindowConfig& config) override {
    auto window = WebWindow::create(app, config);
    if (!window.ok()) return make_error(window.error());
    return std::static_pointer_cast<Window>(window.value());
  }

  void provide_services(App& app, Services& services) override {
    services.tray = std::make_shared<GtkTray>(app.paths().runtime);
    services.hot_keys = std::make_shared<KeybinderHotKeys>();
    services.dialogs = make_dialogs(app);
    services.notifications = std::make_shared<LibnotifyNotifier>(app.context().identity.product_name);
    services.opener = std::make_shared<GioUrlOpener>();
    services.clipboard = std::make_shared<GtkClipboardService>(loop_);
    services.window_state = make_window_state_store(app);
    services.key_sender = std::make_shared<XTestKeySender>(loop_);
  }

  int run_loop() override { return loop_.run(); }

 private:
  GtkLoop loop_;
};

}  // namespace

std::shared_ptr<Backend> make_backend(int* argc, char*** argv) {
  gtk_init(argc, argv);
  return std::make_shared<GtkBackend>();
}

}  // namespace qb::gtk
