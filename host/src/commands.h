#pragma once
// The host's own commands, which the page invokes by name through the command bridge.

#include <span>

#include "app/app.h"

namespace qb {

// The table, for AppBuilder::commands: every host command the page may invoke. Names are compared
// byte for byte; a name outside it is answered "Command <name> not found".
std::span<const HostCommand> host_commands();

// The bodies, also for the tray's items: success, or the command's error text.
Status native_paste(App& app);
Status handle_tray_toggle_window(App& app);
Status hide_app(App& app);
Status hide_and_paste(App& app);
Status tray_clear_history(App& app);
Status tray_quit_app(App& app);
Status show_app(App& app);
Status exit_app(App& app);

}  // namespace qb
