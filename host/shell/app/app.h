#pragma once
// The application handle and its builder. The backend (GTK, or the in-memory one in tests) is chosen
// once, by whoever builds the application.

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_context.h"
#include "bridge/bridge.h"
#include "bridge/event_hub.h"
#include "ground/event_loop.h"
#include "ground/result.h"
#include "services/services.h"
#include "services/window.h"

namespace qb {

class App;

// The page's own scheme and origin; `quillbox` is the deep-link scheme and never serves pages.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kOwnOrigin = "app://localhost";
inline constexpr const char* kBridgeScheme = "ipc";

struct WindowEvent {
  // PageEnded: the window's page process ended under it (`reason` says how); the shell loads the page
  // again in a new one.
  enum class Kind { CloseRequested, Focused, Blurred, Resized, Moved, Destroyed, PageEnded };
  std::string label;
  Kind kind;
  int width = 0, height = 0;
  std::string reason = {};
  // CloseRequested only: set to keep the window open.
  std::function<void()> prevent_close = nullptr;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  int exit_code = 0;
  // ExitRequested only: holds the end back until the answered release is called (once; later calls
  // do nothing). The loop ends once every hold is released.
  std::function<std::function<void()>()> hold_exit = nullptr;
};

// The application's folders, named after the identifier.
struct AppPaths {
  std::filesystem::path data;     // store files
  std::filesystem::path config;   // .window-state.json
  std::filesystem::path logs;     // Quillbox.log
  std::filesystem::path runtime;  // sockets, the tray icon file
  static AppPaths for_identifier(const std::string& identifier);
};

// What a backend offers the application.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual EventLoop& loop() = 0;
  // Creates a window with its web view loading the page; called on the main thread.
  virtual Result<std::shared_ptr<Window>> create_window(App& app, const MainWindowConfig& config) = 0;
  // Creates the platform services (tray, hot keys, ...) for the application.
  virtual void provide_services(App& app, Services& services) = 0;
  // Runs the event loop until quit; answers the exit code.
  virtual int run_loop() = 0;
  // Calls the handler on the main thread, with the signal's name, when the process is asked to end
  // (SIGTERM, SIGINT, SIGHUP), in place of the signal's default action.
  virtual void on_termination_signal(std::function<void(const std::string&)> handler) = 0;
};

using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(App&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// A row of a host command table: the command's name and its body, which answers at once or starts
// work that calls the reply later (exactly once, on the main thread).
struct HostCommand {
  using Answers = Answer (*)(App&, const Invocation&);
  using Starts = void (*)(App&, const Invocation&, Reply);
  std::string_view name;
  std::variant<Answers, Starts> body;
};

// A platform service wired in by the builder; `attach` registers its commands with the bridge.
struct Plugin {
  std::string name;
  std::function<void(App&)> attach;
};

// The application lives until the process ends: `run` (startup.cpp) ends in exit() without letting
// go of it, and nothing else ends it. The threads that work for it for the life of the process (the
// clipboard watcher above all) hold it plainly for that reason: none of them is ever ended, so a hold
// that could expire would have nothing to tell them, and a last hold let go on one of them would
// destroy the application, its windows and its event loop off the main thread while the others still
// used them. Its own parts (the bridge's commands, the toolkit's callbacks) hold it weakly only so
// that it owns no cycle through itself.
class App : public std::enable_shared_from_this<App> {
 public:
  App(AppContext context, std::shared_ptr<Backend> backend, AppPaths paths);

  const AppContext& context() const { return context_; }
  const AppPaths& paths() const { return paths_; }
  EventLoop& loop() { return backend_->loop(); }
  CommandBridge& bridge() { return bridge_; }
  EventHub& events() { return events_; }
  Services& services() { return services_; }

  std::shared_ptr<Window> window(const std::string& label) const;
  void add_window(std::shared_ptr<Window> window);

  // Any thread.
  Status emit(const std::string& event, const Json& payload) { return events_.emit(event, payload); }
  // Any thread: asks the loop to end with the code, after the run-event handler has seen the request
  // and released what it held. A request while one is being served changes nothing.
  void exit(int code);

  // Application state by type; the first one registered stays.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
  }
  // The application's one T, made from `args` on first use. Any thread: callers racing here all get
  // the one registered first.
  template <class T, class... Args>
  std::shared_ptr<T> shared_state(Args&&... args) {
    if (auto held = state<T>()) return held;
    manage(std::make_shared<T>(std::forward<Args>(args)...));
    return state<T>();
  }

  void handle_window_event(const WindowEvent& event);

  // Creates the configured windows, calls setup once, and serves events until the process ends.
  int run(RunEventHandler on_run_event);

 private:
  friend class AppBuilder;
  AppContext context_;
  std::shared_ptr<Backend> backend_;
  AppPaths paths_;
  CommandBridge bridge_;
  EventHub events_;
  Services services_;
  SetupHook setup_;
  WindowEventHandler window_events_;
  RunEventHandler run_events_;
  bool exiting_ = false;  // main thread
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::any> states_;
};

}  // namespace qb
