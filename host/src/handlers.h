#pragma once
// The handlers through which the platform services reach the host after start-up.

#include <string>
#include <vector>

#include "app.h"
#include "hot_keys.h"

namespace qb {

void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
void handle_global_shortcut(App& app, const std::string& shortcut, ShortcutState state);
void handle_tray_menu_event(App& app, const std::string& id);
void handle_open_url(App& app, const std::string& payload);
void handle_window_event(App& app, const WindowEvent& event);

// Sends one deep link to the page; `failure_line` is the error line's format with one {} for the error.
void deliver_deep_link(App& app, const std::string& url, const char* failure_line);
// The links as they may appear in the log: never a query or a fragment (they carry tokens).
std::string describe_links(const std::vector<std::string>& urls);

}  // namespace qb
