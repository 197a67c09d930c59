#include "handlers.h"

#include <fmt/format.h>

#include "log.h"

namespace qb {

std::string describe_links(const std::vector<std::string>& urls) {
  std::string text = fmt::format("{} link(s): [", urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + urls[i].substr(0, urls[i].find_first_of("?#")) + "\"";
  }
  return text + "]";
}

void deliver_deep_link(App& app, const std::string& url, const char* failure_line) {
  Status sent = app.emit("deep-link", url);
  if (!sent.ok()) log::error(fmt::runtime(failure_line), sent.error());
}

void handle_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  log::info("App already running. Bringing main window to front.");
  if (auto window = app.window("main")) {
    (void)window->show();
    (void)window->set_focus();
  }
}

void handle_global_shortcut(App&, const std::string&, ShortcutState) {}

void handle_tray_menu_event(App& app, const std::string& id) {
  log::info("[TRAY] Tray menu event: {}", id);
  if (id == "quit") app.exit(0);
}

void handle_open_url(App&, const std::string&) {}

void handle_window_event(App& app, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::CloseRequested && event.label == "main") {
    if (event.prevent_close) event.prevent_close();
    if (auto window = app.window("main")) (void)window->hide();
  }
}

}  // namespace qb
