#include "startup.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

#include "clipboard/clipboard.h"
#include "commands/clipboard_commands.h"
#include "commands.h"
#include "context.h"
#include "ground/ending.h"
#include "gtk/backend.h"
#include "handlers.h"
#include "ground/log.h"
#include "manifest_data.h"
#include "ground/own_environment.h"
#include "plugins.h"
#include "ground/private_files.h"
#include "quitting.h"
#include "services/single_instance.h"
#include "setup.h"
#include "storage/store.h"
#include "app_builder.h"

namespace qb {
namespace {

// Under automation the end-to-end tests may echo raw bytes, send events through the real bridge and
// provoke X errors.
Answer automation_echo(App&, const Invocation& call) { return Answer::raw_bytes(call.body); }

Answer automation_emit(App& app, const Invocation& call) {
  QB_TRY(event, arg_string(call, "event"));
  return Answer::from(app.emit(event, call.args.value("payload", Json())));
}

constexpr HostCommand kAutomationCommands[] = {
    {"automation_echo", automation_echo},
    {"automation_emit", automation_emit},
    {"automation_x_errors", gtk::automation_x_errors},
};

void handle_run_event(App& app, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::ExitRequested) return;
  log::info("[APP] Exit requested - allowing application to exit");
  handle_exit_request(app, event);
}

// Once a block as large as a decoded image (8 MiB at 1920x1080) has been freed, the C library serves
// the next such blocks from its heaps instead of mapping them, and keeps what they leave freed in the
// heaps' middle: the program grew by some 20 MiB per hundred images copied. A fixed threshold maps
// every large block and gives it back at its free, in this process and (through the environment, read
// when their allocator starts) in the web engine's.
//
// The threshold stays above the text pieces that cross the bridge (up to 3 MiB as UTF-8), and the
// heaps keep that much free at their top, as the library's own moving thresholds would: each piece's
// buffers mapped, or their pages given back at every free, made the page's write of a 50 MB text a
// third slower and its capture some 7% slower.
constexpr int kLargeBlock = 4 * 1024 * 1024;
constexpr int kKeptAtTop = 2 * kLargeBlock;
static_assert(static_cast<std::size_t>(kLargeBlock) > 3 * kMaxReadPieceUtf8Bytes, "a text piece's buffers come from the heaps");

void return_large_blocks() {
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
  set_own_variable(OwnVariable::kMmapThreshold, std::to_string(kLargeBlock));
  set_own_variable(OwnVariable::kTrimThreshold, std::to_string(kKeptAtTop));
}

}  // namespace

void run(int argc, char** argv) {
  return_large_blocks();
  keep_new_files_private();
  AppPaths paths = AppPaths::for_identifier(kIdentifier);
  // A second start ends in here: it must not begin the running instance's log anew.
  auto backend = gtk::make_backend(&argc, &argv, paths);
  // What an earlier version, or another umask, left open to other users is closed.
  std::vector<Narrowing> narrowed;
  for (const auto& folder : {paths.data, paths.config, paths.logs.parent_path(), paths.runtime})
    narrowed.push_back(narrow_to_owner(folder));
  // The log file is opened before the first line, so that it reaches the file.
  log::open_file(paths.logs / (std::string(kProductName) + ".log"));
  log::info("Starting application");
  ending::watch_unexplained_ends();
  for (const auto& n : narrowed) {
    if (n.changed) log::info("[STARTUP] Closed {} files and folders to other users", n.changed);
    for (const auto& problem : n.problems) log::warn("[STARTUP] Could not close to other users: {}", problem);
  }

  AppBuilder builder;
  add_platform_plugins(builder);
  builder.setup(setup_app).on_window_event(handle_window_event);
  builder.commands(host_commands());
  if (automation_enabled()) builder.commands(kAutomationCommands);

  AppContext context = create_context_on_thread();
  auto app = builder.build(std::move(context), backend, paths);
  std::weak_ptr<App> weak = app;
  backend->on_termination_signal([weak](const std::string& signal) {
    if (auto self = weak.lock()) handle_termination_signal(*self, signal);
  });
  int code = app->run(handle_run_event);
  // A save the quit's wait gave up on still reaches the disk, while it makes progress; exit() ends the
  // writer's thread.
  if (auto writer = app->state<StoreWriter>()) writer->finish();
  // The address first, the lock (with the process) after: a start from now on waits for the lock and
  // becomes the instance.
  if (auto guard = app->services().single_instance) guard->close_address();
  ending::log_end(fmt::format("the event loop ended, exit code {}", code), code != 0);
  std::exit(code);
}

}  // namespace qb
