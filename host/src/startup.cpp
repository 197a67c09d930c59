#include "startup.h"

#include <cstdlib>

#include "commands.h"
#include "context.h"
#include "gtk/backend.h"
#include "handlers.h"
#include "log.h"
#include "manifest_data.h"
#include "plugins.h"
#include "setup.h"

namespace qb {
namespace {

void handle_run_event(App&, const RunEvent& event) {
  if (event.kind == RunEvent::Kind::ExitRequested)
    log::info("[APP] Exit requested - allowing application to exit");
}

}  // namespace

void run(int argc, char** argv) {
  // The log file is opened first, so that the very first line reaches it.
  AppPaths paths = AppPaths::for_identifier(kIdentifier);
  log::open_file(paths.logs / (std::string(kProductName) + ".log"));
  log::info("Starting application");

  auto backend = gtk::make_backend(&argc, &argv);
  AppBuilder builder;
  add_platform_plugins(builder);
  builder.setup(setup_app).commands(dispatch_command).on_window_event(handle_window_event);

  AppContext context = create_context_on_thread();
  auto app = builder.build(std::move(context), backend, paths);
  int code = app->run(handle_run_event);
  std::exit(code);
}

}  // namespace qb
