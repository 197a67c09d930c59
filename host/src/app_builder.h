#pragma once
// The application's builder: the plugins in their order, the setup hook, the host commands and the
// window-event handler, wired into an application at start-up. Kept apart from App, so that the
// plugins it attaches itself (the window commands, the application information, the events) may use
// App without an include loop.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"

namespace qb {

class AppBuilder {
 public:
  AppBuilder& plugin(std::string name, std::function<void(App&)> attach = {});
  AppBuilder& setup(SetupHook hook);
  // Adds a table of host commands; the bridge serves them under their plain names.
  AppBuilder& commands(std::span<const HostCommand> table);
  AppBuilder& on_window_event(WindowEventHandler handler);

  std::vector<std::string> plugin_names() const;

  // Wires the plugins in their order into an application built from the context.
  std::shared_ptr<App> build(AppContext context, std::shared_ptr<Backend> backend, AppPaths paths);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<HostCommand> commands_;
  WindowEventHandler window_events_;
};

}  // namespace qb
