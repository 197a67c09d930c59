#pragma once
// The application's whole static configuration, built once at start-up and read-only afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/assets.h"
#include "clipboard/image.h"

namespace qb {

struct MainWindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  double min_width = 370, min_height = 370;
  std::optional<double> max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool decorations = false, transparent = true, shadow = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct DeepLinkConfig {
  std::vector<std::string> desktop_schemes;
  struct MobileEntry {
    bool app_link = false;
    std::string host;
    std::vector<std::string> scheme;
  };
  std::vector<MobileEntry> mobile;
};

// Permission tables of the command bridge; filled from the permission data at build time.
struct PermissionTables;

struct AppContext {
  Identity identity;
  std::vector<MainWindowConfig> windows;
  std::vector<CspDirective> csp;
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420/";
  std::vector<std::string> installer_icons;
  DeepLinkConfig deep_link;
  PackageInfo package;
  RgbaImage default_window_icon;
  std::shared_ptr<const AssetTable> assets;
  std::shared_ptr<const PermissionTables> permissions;
};

}  // namespace qb
