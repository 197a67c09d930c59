#include "commands.h"

#include "clipboard_poller.h"
#include "log.h"

namespace qb {

std::optional<Answer> dispatch_command(App& app, const Invocation& call) {
  const std::string& name = call.command;
  if (name == "check_accessibility_permissions") return Answer::json(nullptr);
  if (name == "exit_app") {
    log::info("[APP] exit_app command invoked - exiting application");
    app.exit(0);
    return Answer::json(nullptr);
  }
  if (name == "tray_quit_app") {
    log::info("[TRAY] Quit app triggered from tray menu");
    app.exit(0);
    return Answer::json(nullptr);
  }
  if (name == "set_polling_interval") {
    auto poller = app.state<ClipboardPoller>();
    if (!poller) return Answer::fail("state not managed for field `state` on command `set_polling_interval`");
    auto interval = arg_u64(call, "intervalMs");
    if (!interval.ok()) return Answer::fail(interval.error());
    return Answer::from(set_polling_interval(*poller, interval.value()));
  }
  return std::nullopt;
}

}  // namespace qb
