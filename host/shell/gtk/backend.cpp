#include "gtk/backend.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ground/launch_arguments.h"
#include "ground/log.h"
#include "storage/window_state_store.h"
#include "gtk/x11/clipboard_gtk.h"
#include "gtk/desktop/deep_links_gtk.h"
#include "gtk/desktop/dialogs_gtk.h"
#include "gtk/web/engine_quirks.h"
#include "gtk/gtk_loop.h"
#include "gtk/x11/hot_keys_gtk.h"
#include "gtk/desktop/notifications_gtk.h"
#include "gtk/desktop/opener_gtk.h"
#include "gtk/desktop/single_instance_gtk.h"
#include "gtk/x11/key_sender_xtest.h"
#include "gtk/desktop/tray_gtk.h"
#include "gtk/web/web_window.h"
#include "gtk/x11/x_errors.h"

namespace qb::gtk {
namespace {

// The application's store: `.window-state.json` in its config folder, covering its configured windows.
std::shared_ptr<WindowStateFile> make_window_state_store(App& app) {
  std::weak_ptr<App> weak = app.shared_from_this();
  return std::make_shared<WindowStateFile>(app.paths().config / kWindowStateFileName, [weak] {
    std::vector<std::shared_ptr<Window>> windows;
    if (auto self = weak.lock())
      for (const auto& config : self->context().windows)
        if (auto window = self->window(config.label)) windows.push_back(std::move(window));
    return windows;
  });
}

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
    if (!claim_error_.empty()) log::error("[SINGLE_INSTANCE] Later starts cannot reach this instance: {}", claim_error_);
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
    if (clipboard_) clipboard_->hand_over();
    return code;
  }

  // The handler is the program's own rather than GLib's, which reaches the main loop through a thread
  // of its own: a later start must find the instance ending from the moment the signal came.
  void on_termination_signal(std::function<void(const std::string&)> handler) override {
    termination_ = std::move(handler);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      log::error("[APP] Cannot watch for termination signals: {}", std::strerror(errno));
      return;
    }
    signal_write_fd_ = fds[1];
    g_unix_fd_add_full(G_PRIORITY_HIGH, fds[0], G_IO_IN, &GtkBackend::on_signal, this, nullptr);
    struct sigaction action {};
    action.sa_handler = &GtkBackend::signal_arrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const auto& [number, name] : kTerminationSignals) ::sigaction(number, &action, nullptr);
  }

  // A later start hands its whole command line to the running instance and ends here: with exit code
  // 0 once it was taken, 1 when it was refused or not answered. The store decides, so that no two
  // instances ever run on one store; a start that can take no lock for it does not run.
  void claim_single_instance(const AppPaths& paths, const std::vector<std::string>& command_line) {
    auto guard = std::make_shared<SocketSingleInstance>(paths.data, paths.runtime, loop_);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    auto claim = guard->start(command_line, ec ? std::string() : cwd.string());
    using Outcome = SocketSingleInstance::Claim::Outcome;
    switch (claim.outcome) {
      case Outcome::First:
        guard_ = guard;
        claim_error_ = claim.error;
        break;
      case Outcome::HandedOver:
        if (!claim.note.empty()) std::fprintf(stderr, "%s\n", claim.note.c_str());
        std::exit(0);
      case Outcome::Refused:
        std::fprintf(stderr, "Quillbox is running and refused this start: %s\n", claim.error.c_str());
        std::exit(1);
      case Outcome::NotHandedOver:
        std::fprintf(stderr, "Quillbox is already running but did not answer: %s\n", claim.error.c_str());
        std::exit(1);
      case Outcome::NoLock:
        std::fprintf(stderr, "Quillbox cannot make sure it runs only once on its store, and does not start: %s\n",
                     claim.error.c_str());
        std::exit(1);
    }
  }

 private:
  static constexpr std::pair<int, const char*> kTerminationSignals[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

  static inline int signal_write_fd_ = -1;

  static void signal_arrived(int number) {
    int saved = errno;
    SocketSingleInstance::note_ending_signal();
    unsigned char byte = static_cast<unsigned char>(number);
    (void)!::write(signal_write_fd_, &byte, 1);
    errno = saved;
  }

  static gboolean on_signal(gint fd, GIOCondition, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(fd, numbers, sizeof numbers)) > 0)
      for (ssize_t i = 0; i < n; ++i)
        for (const auto& [number, name] : kTerminationSignals)
          if (number == numbers[i] && backend->termination_) backend->termination_(name);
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
  backend->claim_single_instance(paths, whole_line);
  gtk_init(argc, argv);
  keep_x_errors_from_ending(gdk_display_get_default());
  backend->set_command_line(launch_arguments::remaining(*argc, *argv));
  return backend;
}

}  // namespace qb::gtk
