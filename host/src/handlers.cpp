#include "handlers.h"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands.h"
#include "services/deep_links.h"
#include "ground/log.h"
#include "page_ends.h"
#include "second_starts.h"
#include "toggle.h"
#include "storage/window_state.h"

namespace qb {

std::string describe_links(const std::vector<std::string>& urls) {
  std::string text = fmt::format("{} link(s): [", urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + urls[i].substr(0, urls[i].find_first_of("?#")) + "\"";
  }
  return text + "]";
}

LastShortcutTrigger::Decision LastShortcutTrigger::check_and_store(std::optional<std::chrono::milliseconds> at) {
  std::lock_guard lock(mutex_);
  auto now = at ? *at : clock_();
  if (!last_ || now < *last_) {
    last_ = now;
    return {true, std::chrono::milliseconds(0)};
  }
  auto elapsed = now - *last_;
  if (elapsed < SHORTCUT_DEBOUNCE_MS) return {false, elapsed};
  last_ = now;
  return {true, elapsed};
}

std::shared_ptr<LastShortcutTrigger> last_shortcut_trigger(App& app) { return app.shared_state<LastShortcutTrigger>(); }

void deliver_deep_link(App& app, const std::string& url, const char* failure_line) {
  // The page asks for no earlier links: a link sent before it listens (still loading, reloading)
  // waits for it, and goes out once.
  app.events().hold_unheard("deep-link", std::numeric_limits<std::size_t>::max(), EventHub::HoldFrom::Start);
  // Sent from the main thread, which keeps the links in their order.
  Status sent = app.emit("deep-link", url);
  if (!sent.ok()) log::error(fmt::runtime(failure_line), sent.error());
}

namespace {

// One line when a flood begins, its count every few seconds while it lasts, and one when it is over:
// not a line per refused start.
void count_refusals_later(std::weak_ptr<App> weak_app, std::weak_ptr<SecondStartGate> weak_gate) {
  auto app = weak_app.lock();
  if (!app) return;
  app->loop().post_after(SecondStartGate::kRefusalsLoggedAfter, [weak_app, weak_gate] {
    auto gate = weak_gate.lock();
    if (!gate) return;
    auto refused = gate->take_refused();
    if (refused.starts)
      log::warn("[SINGLE_INSTANCE] Refused {} later start(s) with {} link(s) in {} s", refused.starts, refused.links,
                std::chrono::duration_cast<std::chrono::seconds>(SecondStartGate::kRefusalsLoggedAfter).count());
    if (gate->end_flood_if_calm()) log::info("[SINGLE_INSTANCE] The starts have calmed: their links are taken again");
    else count_refusals_later(weak_app, weak_gate);
  });
}

}  // namespace

StartAnswer handle_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  auto links = links_in_arguments(args, app.context().deep_link.desktop_schemes);
  auto gate = second_start_gate(app);
  auto decision = gate->admit(links.size());
  if (!decision.admitted) {
    if (decision.flood_begins) {
      log::warn("[SINGLE_INSTANCE] More starts came than are taken at once: their links are refused for now");
      count_refusals_later(app.shared_from_this(), gate);
    }
    return StartAnswer::refused("more starts came at once than it takes; start it again in a few seconds");
  }
  std::string note;
  if (decision.links_taken < links.size()) {
    log::warn("[SINGLE_INSTANCE] A later start brought {} links: the first {} are taken", links.size(),
              decision.links_taken);
    note = fmt::format("Quillbox took the first {} of the {} links of this start", decision.links_taken, links.size());
    links.resize(decision.links_taken);
  }
  log::info("App already running. Bringing main window to front.");
  if (auto window = app.window("main"); window && decision.raise) {
    // Best effort: each step runs whatever the one before answered.
    remember_focus_before_show(app);
    (void)window->unminimize();
    (void)window->set_focus();
    (void)window->show();
    (void)window->set_always_on_top(true);
  }
  // On Linux the system opens a link by starting the program with it.
  if (auto deep_links = app.services().deep_links) deep_links->handle_cli_arguments(links);
  return StartAnswer::taken(std::move(note));
}

void handle_global_shortcut(App& app, const std::string& shortcut, ShortcutState state,
                            std::optional<std::chrono::milliseconds> pressed_at) {
  if (state != ShortcutState::Pressed) return;
  log::info("[SHORTCUT] ⚡ Global shortcut triggered: {}", shortcut);
  auto decision = last_shortcut_trigger(app)->check_and_store(pressed_at);
  if (!decision.accepted) {
    log::info("[SHORTCUT] Ignoring rapid trigger ({}ms since last)", decision.elapsed.count());
    return;
  }
  // The record's lock is released: the toggle runs without it.
  if (auto window = app.window("main")) handle_window_visibility(app, *window);
  else log::error("[SHORTCUT] Failed to get main window");
}

void handle_tray_menu_event(App& app, const std::string& id) {
  log::info("[TRAY] Tray menu event: {}", id);
  if (id == "quit") {
    (void)tray_quit_app(app);
  } else if (id == "clear") {
    Status cleared = tray_clear_history(app);
    if (!cleared.ok()) log::error("[TRAY] Failed to clear history: {}", cleared.error());
  } else if (id == "show_hide") {
    // No debounce here: the toggle's own rule decides.
    if (auto window = app.window("main")) handle_window_visibility(app, *window);
  }
}

void handle_termination_signal(App& app, const std::string& signal) {
  log::info("[APP] {} received - exiting application", signal);
  app.exit(0);
}

void handle_open_url(App& app, const std::string& payload) {
  auto list = Json::parse(payload, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : list) {
    if (!item.is_string()) return;
    std::string url = item.get<std::string>();
    if (!url_scheme(url)) return;
    urls.push_back(std::move(url));
  }
  log::info("[DEEP_LINK] Received deep link URLs: {}", describe_links(urls));
  for (const auto& url : urls) deliver_deep_link(app, url, "[DEEP_LINK] Failed to emit deep link event: {}");
}

namespace {

void emit_window_event(App& app, const char* event, const Json& payload) {
  Status sent = app.emit(event, payload);
  if (!sent.ok()) log::error("[WINDOW_EVENT] Failed to emit {}: {}", event, sent.error());
}

void hide_on_close(App& app, const WindowEvent& event) {
  log::info("[WINDOW_EVENT] Close requested - hiding window instead of closing");
  if (event.prevent_close) event.prevent_close();
  auto window = app.window("main");
  if (!window) return;
  save_window_state(app, "on close requested");
  (void)window->set_always_on_top(false);
  (void)window->hide();
}

}  // namespace

void handle_window_event(App& app, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Focused:
    case WindowEvent::Kind::Blurred: {
      bool focused = event.kind == WindowEvent::Kind::Focused;
      log::info("[WINDOW_EVENT] Window focused: {}", focused);
      if (event.label == "main") emit_window_event(app, focused ? "host://focus" : "host://blur", nullptr);
      break;
    }
    case WindowEvent::Kind::Resized:
      if (event.label == "main")
        emit_window_event(app, "host://resize", Json{{"width", event.width}, {"height", event.height}});
      break;
    case WindowEvent::Kind::CloseRequested:
      hide_on_close(app, event);
      break;
    case WindowEvent::Kind::PageEnded:
      note_page_end(app, event);
      break;
    default:
      break;
  }
}

}  // namespace qb
