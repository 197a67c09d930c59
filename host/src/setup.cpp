#include "setup.h"

#include <fmt/ranges.h>

#include "clipboard_poller.h"
#include "commands/clipboard_sightings.h"
#include "services/deep_links.h"
#include "handlers.h"
#include "services/hot_keys.h"
#include "clipboard/image.h"
#include "ground/log.h"
#include "manifest_data.h"
#include "services/tray.h"
#include "storage/window_state.h"

namespace qb {
namespace {

void activate_on_startup(App& app) {
  auto window = app.window("main");
  if (!window) {
    log::error("[STARTUP] CRITICAL: Main window not found!");
    return;
  }
  log::info("[STARTUP] Main window found - checking visibility...");
  auto visible = window->is_visible();
  if (visible.ok()) log::info("[STARTUP] Window visibility status: {}", *visible);
  else log::error("[STARTUP] Failed to check window visibility: {}", visible.error());

  log::info("[STARTUP] Performing full window activation before shortcuts...");
  auto store = app.services().window_state;
  Status restored = store ? store->restore(*window, state_flags::kAll)
                          : Status(make_error("window-state store is not available"));
  if (restored.ok()) log::info("[WINDOW_STATE] Window state restored during startup.");
  else log::error("[WINDOW_STATE] Failed to restore window state during startup: {}", restored.error());

  Status focused = window->set_focus();
  if (focused.ok()) log::info("[WINDOW] Window focused during startup.");
  else log::error("[WINDOW] Failed to focus window during startup: {}", focused.error());

  Status on_top = window->set_always_on_top(true);
  if (on_top.ok()) log::info("[WINDOW] Window always_on_top set during startup.");
  else log::error("[WINDOW] Failed to set always_on_top during startup: {}", on_top.error());

  log::info("[STARTUP] Window activation complete - ready for shortcuts");
}

Status build_tray(App& app) {
  auto tray = app.services().tray;
  log::info("[TRAY] Creating tray menu items...");
  if (!tray) return make_error("tray is not available");
  std::vector<MenuItem> items;
  for (auto [id, text] : {std::pair{"show_hide", "Show/Hide"}, {"clear", "Clear History"}, {"quit", "Quit"}}) {
    QB_TRY(item, tray->make_item(id, text, true, ""));
    items.push_back(item);
  }
  log::info("[TRAY] Tray menu items created successfully");
  log::info("[TRAY] Building tray menu...");
  QB_TRY(menu, tray->make_menu(items));
  log::info("[TRAY] Tray menu built successfully");
  log::info("[TRAY] Creating tray icon...");
  auto image = decode_png(kTrayIconPng, sizeof kTrayIconPng);
  if (!image.ok()) {
    std::fprintf(stderr, "Failed to load tray icon: %s\n", image.error().c_str());
    std::exit(101);
  }
  std::weak_ptr<App> weak = app.shared_from_this();
  const SymbolicIcon symbolic{std::string(kIdentifier) + "-symbolic", kTraySymbolicSvg};
  Status icon = tray->create_icon(image.value(), symbolic, menu, [weak](const std::string& id) {
    if (auto self = weak.lock()) handle_tray_menu_event(*self, id);
  });
  if (!icon.ok()) return icon;
  log::info("[TRAY] Tray icon created successfully");
  return ok_status();
}

void register_shortcuts(App& app) {
  log::info("[SHORTCUT] === STARTING GLOBAL SHORTCUTS REGISTRATION ===");
  auto hot_keys = app.services().hot_keys;
  log::info("[SHORTCUT] Got shortcut manager successfully");
  log::info("[SHORTCUT] Attempting to register alt+v...");
  Status registered = hot_keys ? hot_keys->register_shortcut("alt+v")
                               : Status(make_error("global shortcut service is not available"));
  if (registered.ok()) {
    log::info("[SHORTCUT] ✅ Successfully registered alt+v (show/hide toggle)");
  } else {
    log::error("[SHORTCUT] ❌ Failed to register alt+v: {}", registered.error());
    log::error("[SHORTCUT] This could be due to permissions, conflicting shortcuts, or system restrictions");
  }
  log::info("[SHORTCUT] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===");
  log::info("[STARTUP] Desktop features setup completed");
}

// The links wait until the page listens for them: it is still loading here.
void forward_startup_links(App& app) {
  auto deep_links = app.services().deep_links;
  if (!deep_links) return;
  auto links = deep_links->current();
  if (links.ok() && links.value()) {
    log::info("[DEEP_LINK] App started via deep link: {}", describe_links(*links.value()));
    for (const auto& url : *links.value()) deliver_deep_link(app, url, "[DEEP_LINK] Failed to emit startup deep link: {}");
  }
  std::weak_ptr<App> weak = app.shared_from_this();
  deep_links->on_open_url([weak](const std::string& payload) {
    if (auto self = weak.lock()) handle_open_url(*self, payload);
  });
}

}  // namespace

Status setup_app(App& app) {
  log::info("[STARTUP] === APP SETUP STARTED ===");
  activate_on_startup(app);
  log::info("[STARTUP] Setting up desktop-only features (tray + shortcuts)...");
  Status tray = build_tray(app);
  if (!tray.ok()) return tray;
  register_shortcuts(app);
  log::info("[STARTUP] === APP SETUP COMPLETED SUCCESSFULLY ===");
  log::info("[STARTUP] App is now ready - global shortcuts should be active");

  // Copies made while the page is away (reloading, or given up) reach it when it is back, as far as
  // the watcher keeps what it read of them.
  app.events().hold_unheard("clipboard-changed", kSightingsKept);
  auto poller = std::make_shared<ClipboardPoller>(DEFAULT_POLLING_INTERVAL_MS);
  app.manage(poller);
  start_polling(app.shared_from_this(), app.state<ClipboardPoller>()->interval_ms);

  forward_startup_links(app);
  log::info("[DEEP_LINK] Deep link handler initialized");
  return ok_status();
}

}  // namespace qb
