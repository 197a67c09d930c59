#pragma once
// Saves and restores a window's size, position, maximized, visible, decorations and full-screen state.

#include <cstdint>

#include "ground/result.h"

namespace qb {

class Window;

namespace state_flags {
inline constexpr std::uint32_t kSize = 1, kPosition = 2, kMaximized = 4, kVisible = 8, kDecorations = 16,
                               kFullscreen = 32, kAll = 63;
}

class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  virtual Status save(std::uint32_t flags) = 0;
  virtual Status restore(Window& window, std::uint32_t flags) = 0;
};

}  // namespace qb
