#include "commands/window_commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "bridge/optional_args.h"

namespace qb {
namespace {

Result<std::shared_ptr<Window>> target_window(App& app, const Invocation& call) {
  QB_TRY(label, arg_optional_string(call, "label"));
  std::string name = label.value_or(call.window);
  auto window = app.window(name);
  if (!window) return make_error(fmt::format("window not found: {}", name));
  return window;
}

}  // namespace

void attach_window_plugin(App& app) {
  std::weak_ptr<App> weak = app.shared_from_this();
  // A command that acts on its window and answers the window operation's result.
  auto on_window = [&app, weak](const char* key, auto operation) {
    app.bridge().register_sync(key, [weak, operation](const Invocation& call) -> Answer {
      auto self = weak.lock();
      if (!self) return Answer::fail("application is gone");
      QB_TRY(window, target_window(*self, call));
      return Answer::from(operation(*window));
    });
  };
  on_window("plugin:window|hide", [](Window& w) { return w.hide(); });
  on_window("plugin:window|is_focused", [](Window& w) { return w.is_focused(); });
  on_window("plugin:window|is_visible", [](Window& w) { return w.is_visible(); });
  on_window("plugin:window|minimize", [](Window& w) { return w.minimize(); });
  on_window("plugin:window|toggle_maximize", [](Window& w) { return w.toggle_maximize(); });
  // The drag region's double click; the window is resizable and maximizable here.
  on_window("plugin:window|internal_toggle_maximize", [](Window& w) { return w.toggle_maximize(); });
  on_window("plugin:window|close", [](Window& w) { return w.close(); });
  on_window("plugin:window|start_dragging", [](Window& w) { return w.start_dragging(); });

  app.bridge().register_sync("plugin:window|set_badge_label", [weak](const Invocation& call) -> Answer {
    auto self = weak.lock();
    if (!self) return Answer::fail("application is gone");
    QB_TRY(window, target_window(*self, call));
    QB_TRY(value, arg_optional_string(call, "value"));
    return Answer::json(nullptr);  // taskbar badges have no counterpart on this desktop
  });
}

}  // namespace qb
