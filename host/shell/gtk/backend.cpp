#include "backend.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../log.h"
#include "../window_state_store.h"
#include "clipboard_gtk.h"
#include "deep_links_gtk.h"
#include "dialogs_gtk.h"
#include "gtk_loop.h"
#include "hot_keys_gtk.h"
#include "notifications_gtk.h"
#include "opener_gtk.h"
#include "single_instance_gtk.h"
#include "key_sender_xtest.h"
#include "tray_gtk.h"
#include "web_window.h"

namespace qb::gtk {
namespace {

class GtkBackend final : public Backend {
 public:
  // `command_line`: the program's arguments as GTK left them, the program name first.
  explicit GtkBackend(std::vector<std::string> command_line) : command_line_(std::move(command_line)) {}

  EventLoop& loop() override { return loop_; }

  Result<std::shared_ptr<Window>> create_window(App& app, const MainWindowConfig& config) override {
    auto window = WebWindow::create(app, config);
    if (!window.ok()) return make_error(window.error());
    return std::static_pointer_cast<Window>(window.value());
  }

  void provide_services(App& app, Services& services) override {
    services.single_instance = guard_;
    if (!claim_error_.empty())
      log::error("[SINGLE_INSTANCE] Running without the single-instance guard: {}", claim_error_);
    services.deep_links = std::make_shared<ArgumentDeepLinks>(
        app.context().deep_link.desktop_schemes,
        std::vector<std::string>(command_line_.begin() + (command_line_.empty() ? 0 : 1), command_line_.end()));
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

  // A later start hands its command line to the running instance and ends here with exit code 0.
  void claim_single_instance(const std::filesystem::path& runtime) {
    auto guard = std::make_shared<SocketSingleInstance>(runtime, loop_);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    auto claim = guard->start(command_line_, ec ? std::string() : cwd.string());
    using Outcome = SocketSingleInstance::Claim::Outcome;
    switch (claim.outcome) {
      case Outcome::First:
        guard_ = guard;
        break;
      case Outcome::HandedOver:
        std::exit(0);
      case Outcome::NotHandedOver:
        std::fprintf(stderr, "Quillbox is already running but did not answer: %s\n", claim.error.c_str());
        std::exit(1);
      case Outcome::NotClaimed:
        claim_error_ = claim.error;
        break;
    }
  }

 private:
  std::vector<std::string> command_line_;
  GtkLoop loop_;
  std::shared_ptr<SocketSingleInstance> guard_;
  std::string claim_error_;
};

}  // namespace

std::shared_ptr<Backend> make_backend(int* argc, char*** argv, const AppPaths& paths) {
  // WebKit's system memory monitor reads /proc every second or so and wakes the web process with it:
  // for a window this small that is most of what the idle program costs. The web process still
  // watches its own memory use. A user's own setting of the variable stands.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  gtk_init(argc, argv);
  std::vector<std::string> command_line(*argv, *argv + *argc);
  auto backend = std::make_shared<GtkBackend>(std::move(command_line));
  backend->claim_single_instance(paths.runtime);
  return backend;
}

}  // namespace qb::gtk
