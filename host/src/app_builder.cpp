#include "app_builder.h"

#include <utility>

#include "bridge/acl.h"
#include "commands/app_info.h"
#include "commands/window_commands.h"

namespace qb {
namespace {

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
