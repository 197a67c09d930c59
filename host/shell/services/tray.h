#pragma once
// Tray icon with a menu. Menu events arrive on the main thread with the item's id.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clipboard/image.h"
#include "ground/result.h"

namespace qb {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;  // empty: none
};

// An icon in one colour that panels recolour to go with their own (an icon theme's "-symbolic" icon).
struct SymbolicIcon {
  std::string name;  // ends with "-symbolic"
  std::string svg;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<MenuItem> make_item(const std::string& id, const std::string& text, bool enabled,
                                     const std::string& accelerator) = 0;
  // Builds the menu; the answer is an opaque menu id for create_icon.
  virtual Result<int> make_menu(const std::vector<MenuItem>& items) = 0;
  // Shows the icon for the life of the process: `symbolic` where the panel recolours its icons, else
  // `image` as it is.
  virtual Status create_icon(const RgbaImage& image, const SymbolicIcon& symbolic, int menu,
                             std::function<void(const std::string&)> on_menu) = 0;
};

}  // namespace qb
