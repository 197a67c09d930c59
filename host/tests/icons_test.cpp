// The program's icons as panels show them, their pixels laid over the panel as they are: the tray's
// picture in a plain tray, the application's icon in task bars, window lists and menus. Each outline
// must read on a dark panel as on a light one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "clipboard/image.h"
#include "manifest_data.h"

namespace qb {
namespace {

struct Rgb {
  double r, g, b;
};

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(const Rgb& c) {
  auto linear = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every pixel on the border of the icon's dark outline (the filled clip has pixels inside it) must
// itself, or through a pixel of its edge beside it, stand out from the panel by at least 3:1, so that
// no part of the shape vanishes.
void expect_outline_reads_on_every_panel(const RgbaImage& icon) {
  auto pixel = [&](int x, int y) { return &icon.rgba[(static_cast<std::size_t>(y) * icon.width + x) * 4]; };
  auto over = [&](int x, int y, const Rgb& panel) {
    const std::uint8_t* p = pixel(x, y);
    const double a = p[3] / 255.0;
    return Rgb{p[0] * a + panel.r * (1 - a), p[1] * a + panel.g * (1 - a), p[2] * a + panel.b * (1 - a)};
  };

  auto dark = [&](int x, int y) {
    if (x < 0 || x >= icon.width || y < 0 || y >= icon.height) return false;
    const std::uint8_t* p = pixel(x, y);
    return p[3] >= 128 && luminance({double(p[0]), double(p[1]), double(p[2])}) <= 0.2;
  };

  struct Panel {
    const char* name;
    Rgb colour;
  };
  const Panel panels[] = {{"black", {0, 0, 0}}, {"dark grey", {0x30, 0x30, 0x30}}, {"light", {0xf0, 0xf0, 0xf0}}};
  for (const Panel& panel : panels) {
    SCOPED_TRACE(panel.name);
    int outline = 0, faint = 0;
    double weakest = 21;
    for (int y = 0; y < icon.height; ++y) {
      for (int x = 0; x < icon.width; ++x) {
        if (!dark(x, y)) continue;
        ++outline;
        if (dark(x - 1, y) && dark(x + 1, y) && dark(x, y - 1) && dark(x, y + 1)) continue;
        double best = 1;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < icon.width && y + dy >= 0 && y + dy < icon.height)
              best = std::max(best, contrast(over(x + dx, y + dy, panel.colour), panel.colour));
        weakest = std::min(weakest, best);
        if (best < 3.0) ++faint;
      }
    }
    EXPECT_GE(outline, 40 * icon.width / 22) << "no outline of a clipboard";
    EXPECT_EQ(faint, 0) << "pixels of the outline without 3:1 beside them; the weakest " << weakest << ":1";
  }
}

TEST(Icons, TheTrayPictureReadsOnBlackDarkGreyAndLightPanels) {
  auto decoded = decode_png(kTrayIconPng, sizeof kTrayIconPng);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded.value().width, 22);
  ASSERT_EQ(decoded.value().height, 22);
  expect_outline_reads_on_every_panel(decoded.value());
}

// Every size the application's icon is installed at (the window's icon is the 32 pixel one).
TEST(Icons, TheApplicationIconReadsOnBlackDarkGreyAndLightPanelsAtEverySize) {
  struct Case {
    const char* file;
    int size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::filesystem::path(QUILLBOX_ICON_DIR) / c.file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << c.file;
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ASSERT_EQ(decoded.value().width, c.size);
    ASSERT_EQ(decoded.value().height, c.size);
    expect_outline_reads_on_every_panel(decoded.value());
  }
  auto window = decode_png(kDefaultWindowIconPng, sizeof kDefaultWindowIconPng);
  ASSERT_TRUE(window.ok()) << window.error();
  expect_outline_reads_on_every_panel(window.value());
}

}  // namespace
}  // namespace qb
