#include "backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../launch_arguments.h"
#include "../log.h"
#include "../window_state_store.h"
#include "clipboard_gtk.h"
#include "deep_links_gtk.h"
#include "dialogs_gtk.h"
#include "engine_quirks.h"
#include "gtk_loop.h"
#include "hot_keys_gtk.h"
#include "notifications_gtk.h"
#include "opener_gtk.h"
#include "single_instance_gtk.h"
#include "key_sender_xtest.h"
#include "tray_gtk.h"
#include "web_window.h"
#include "x_errors.h"

namespace qb::gtk {
namespace {

class GtkBackend final : public Backend {
 public:
  // `quirks_left`: what of the engine's quirks was left undone, logged once the log is open.
  explicit GtkBackend(std::string quirks_left) : quirks_left_(std::move(quirks_left)) {}

  EventLoop& loop() override { return loop_; }

  // The arguments once GTK has taken out its own options, the program name first.
  void set_command_line(std::vector<std::string> command_line) { command_line_ = std::move(command_line); }

  Result<std::shared_ptr<Window>> create_window(App& app, const MainWindowConfig& config) override {
    auto window = WebWindow::create(app, config);
    if (!window.ok()) return make_error(window.error());
    return std::static_pointer_cast<Window>(window.value());
  }

  void provide_services(App& app, Services& services) override {
    services.single_instance = guard_;
    if (!claim_error_.empty())
      log::error("[SINGLE_INSTANCE] Running without the single-instance guard: {}", claim_error_);
    if (!quirks_left_.empty()) log::warn("[MEMORY] {}", quirks_left_);
    services.deep_links = std::make_shared<ArgumentDeepLinks>(
        app.context().deep_link.desktop_schemes,
        std::vector<std::string>(command_line_.begin() + (command_line_.empty() ? 0 : 1), command_line_.end()));
    services.tray = std::make_shared<GtkTray>(app.paths().runtime);
    services.hot_keys = std::make_shared<X11HotKeys>();
    services.dialogs = make_dialogs(app);
    services.notifications = std::make_shared<LibnotifyNotifier>(app.context().identity.product_name);
    services.opener = std::make_shared<GioUrlOpener>();
    clipboard_ = std::make_shared<GtkClipboardService>(loop_);
    services.clipboard = clipboard_;
    services.window_state = make_window_state_store(app);
    services.key_sender = std::make_shared<XTestKeySender>(loop_);
  }

  int run_loop() override {
    int code = loop_.run();
    // The clipboard's content would end with the program: a clipboard manager may keep it.
    if (clipboard_) clipboard_->hand_over(kClipboardHandOverLimit);
    return code;
  }

  void on_termination_signal(std::function<void(const std::string&)> handler) override {
    termination_ = std::move(handler);
    for (const auto& [number, name] : kTerminationSignals) {
      auto* watch = new SignalWatch{this, name};
      g_unix_signal_add_full(G_PRIORITY_HIGH, number, &GtkBackend::on_signal, watch,
                             [](gpointer data) { delete static_cast<SignalWatch*>(data); });
    }
  }

  // A later start hands its whole command line to the running instance and ends here with exit code 0.
  void claim_single_instance(const std::filesystem::path& runtime, const std::vector<std::string>& command_line) {
    auto guard = std::make_shared<SocketSingleInstance>(runtime, loop_);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    auto claim = guard->start(command_line, ec ? std::string() : cwd.string());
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
  struct SignalWatch {
    GtkBackend* backend;
    const char* name;
  };
  static constexpr std::chrono::milliseconds kClipboardHandOverLimit{1000};
  static constexpr std::pair<int, const char*> kTerminationSignals[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

  static gboolean on_signal(gpointer data) {
    auto* watch = static_cast<SignalWatch*>(data);
    if (watch->backend->termination_) watch->backend->termination_(watch->name);
    // Watching goes on: a second signal while ending asks again, which is harmless.
    return G_SOURCE_CONTINUE;
  }

  std::function<void(const std::string&)> termination_;
  std::vector<std::string> command_line_;
  GtkLoop loop_;
  std::shared_ptr<GtkClipboardService> clipboard_;
  std::shared_ptr<SocketSingleInstance> guard_;
  std::string claim_error_;
  std::string quirks_left_;
};

}  // namespace

Answer automation_x_errors(App&, const Invocation&) {
  provoke_x_errors(gdk_display_get_default());
  return Answer::json(nullptr);
}

std::shared_ptr<Backend> make_backend(int* argc, char*** argv, const AppPaths& paths) {
  std::string quirks_left = apply_web_engine_quirks();
  // A later start hands over before it opens the display: a flood of starts costs the X server, and so
  // the running window, nothing. The running instance reads only the links of what it is handed.
  auto whole_line = launch_arguments::remaining(*argc, *argv);
  auto backend = std::make_shared<GtkBackend>(std::move(quirks_left));
  backend->claim_single_instance(paths.runtime, whole_line);
  gtk_init(argc, argv);
  keep_x_errors_from_ending(gdk_display_get_default());
  backend->set_command_line(launch_arguments::remaining(*argc, *argv));
  return backend;
}

}  // namespace qb::gtk
