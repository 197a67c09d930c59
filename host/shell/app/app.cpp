#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "ground/ending.h"
#include "ground/log.h"
#include "services/single_instance.h"

namespace qb {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_below_home;
}
}  // namespace

AppPaths AppPaths::for_identifier(const std::string& identifier) {
  AppPaths paths;
  paths.data = xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
  paths.config = xdg_dir("XDG_CONFIG_HOME", ".config") / identifier;
  paths.logs = xdg_dir("XDG_STATE_HOME", ".local/state") / identifier / "logs";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  paths.runtime = (runtime && *runtime ? std::filesystem::path(runtime) : paths.data / "run") / identifier;
  return paths;
}

App::App(AppContext context, std::shared_ptr<Backend> backend, AppPaths paths)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      paths_(std::move(paths)),
      bridge_(kOwnOrigin),
      events_(backend_->loop()) {}

std::shared_ptr<Window> App::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void App::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex_);
  windows_[window->label()] = std::move(window);
}

void App::exit(int code) {
  // At once, on the caller's thread: a start that comes from now on finds the instance ending.
  if (auto guard = services_.single_instance) guard->stop_taking_starts();
  auto self = shared_from_this();
  loop().post([self, code] {
    if (self->exiting_) {
      log::info("[APP] Exit requested again while the program is ending");
      return;
    }
    self->exiting_ = true;
    // The request itself holds one until the handler has returned.
    auto holds = std::make_shared<int>(1);
    auto release = [self, code, holds] {
      if (--*holds == 0) self->loop().quit(code);
    };
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    event.hold_exit = [holds, release]() -> std::function<void()> {
      ++*holds;
      return [release, released = std::make_shared<bool>(false)] {
        if (std::exchange(*released, true)) return;
        release();
      };
    };
    if (self->run_events_) self->run_events_(*self, event);
    release();
  });
}

void App::handle_window_event(const WindowEvent& event) {
  if (window_events_) window_events_(*this, event);
}

int App::run(RunEventHandler on_run_event) {
  run_events_ = std::move(on_run_event);
  auto self = shared_from_this();
  loop().post([self] {
    for (const auto& config : self->context_.windows) {
      if (!config.create) continue;
      auto window = self->backend_->create_window(*self, config);
      if (!window.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", window.error().c_str());
        ending::log_end(fmt::format("the setup failed: {}", window.error()));
        std::exit(1);
      }
      self->add_window(window.value());
    }
    if (self->setup_) {
      Status setup = self->setup_(*self);
      if (!setup.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        ending::log_end(fmt::format("the setup failed: {}", setup.error()));
        std::exit(1);
      }
    }
    if (self->run_events_) self->run_events_(*self, RunEvent{RunEvent::Kind::Ready, 0});
  });
  int code = backend_->run_loop();
  if (run_events_) run_events_(*this, RunEvent{RunEvent::Kind::Exit, code});
  return code;
}


}  // namespace qb
