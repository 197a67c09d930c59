#pragma once

#include <filesystem>

#include "services/tray.h"

namespace qb::gtk {

// AppIndicator tray. The indicator takes icon files, so the images are written to the runtime folder:
// a panel of the indicator protocol gets the symbolic icon, which it recolours to go with its own
// colours; a plain tray (XEmbed), which recolours nothing, the image with its light edge.
class GtkTray final : public Tray {
 public:
  explicit GtkTray(std::filesystem::path runtime_dir) : runtime_dir_(std::move(runtime_dir)) {}
  Result<MenuItem> make_item(const std::string& id, const std::string& text, bool enabled,
                             const std::string& accelerator) override;
  Result<int> make_menu(const std::vector<MenuItem>& items) override;
  Status create_icon(const RgbaImage& image, const SymbolicIcon& symbolic, int menu,
                     std::function<void(const std::string&)> on_menu) override;

 private:
  std::filesystem::path runtime_dir_;
  std::vector<std::vector<MenuItem>> menus_;
};

}  // namespace qb::gtk
