#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "acl.h"
#include "app_info.h"
#include "ending.h"
#include "log.h"
#include "window_commands.h"

namespace qb {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_below_home;
}

// The window shell's own event service: listening is a command, so the permission check covers it.
void attach_event_plugin(App& app) {
  std::weak_ptr<App> weak = app.shared_from_this();
  app.bridge().register_sync("plugin:event|listen", [weak](const Invocation& call) -> Answer {
    QB_TRY(event, arg_string(call, "event"));
    auto self = weak.lock();
    if (!self) return Answer::fail("application is gone");
    return Answer::json(self->events().listen(call.window, event));
  });
  app.bridge().register_sync("plugin:event|unlisten", [weak](const Invocation& call) -> Answer {
    auto self = weak.lock();
    QB_TRY(event, arg_string(call, "event"));
    QB_TRY(id, arg_u64(call, "eventId"));
    if (self) self->events().unlisten(call.window, event, id);
    return Answer::json(nullptr);
  });
}

}  // namespace

bool automation_enabled() {
  const char* value = std::getenv("QUILLBOX_AUTOMATION");
  return value && std::string(value) == "1";
}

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

AppBuilder& AppBuilder::plugin(std::string name, std::function<void(App&)> attach) {
  plugins_.push_back(Plugin{std::move(name), std::move(attach)});
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::commands(std::span<const HostCommand> table) {
  commands_.insert(commands_.end(), table.begin(), table.end());
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.push_back(p.name);
  return names;
}

std::shared_ptr<App> AppBuilder::build(AppContext context, std::shared_ptr<Backend> backend, AppPaths paths) {
  auto app = std::make_shared<App>(std::move(context), std::move(backend), std::move(paths));
  app->setup_ = setup_;
  app->window_events_ = window_events_;
  app->backend_->provide_services(*app, app->services_);
  std::weak_ptr<App> weak = app;
  for (const HostCommand& command : commands_) {
    app->bridge_.register_command(std::string(command.name), [weak, body = command.body](const Invocation& call, Reply reply) {
      auto self = weak.lock();
      if (!self) return reply(Answer::fail("application is gone"));
      if (auto* answers = std::get_if<HostCommand::Answers>(&body)) return reply((*answers)(*self, call));
      std::get<HostCommand::Starts>(body)(*self, call, std::move(reply));
    });
  }
  // No tables, no platform commands: the bridge refuses them all.
  if (app->context_.permissions)
    app->bridge_.set_acl(std::make_shared<PermissionAcl>(app->context_.permissions, kOwnOrigin));
  attach_event_plugin(*app);
  attach_window_plugin(*app);
  attach_app_plugin(*app);
  for (const auto& p : plugins_)
    if (p.attach) p.attach(*app);
  return app;
}

}  // namespace qb
