#pragma once
// A top-level window of the program. Every call may come from any thread: backends carry it out on
// the main thread. Queries answer the window system's view (is-visible is the X server's map state).

#include <string>
#include <vector>

#include "ground/result.h"

namespace qb {

// A rectangle on the screen in the toolkit's pixels: a window's position and inner size, or a monitor.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_decorated() = 0;
  // Position of the window's top-left corner on the screen and the size of its contents.
  virtual Result<WindowGeometry> geometry() = 0;
  // The work areas of the monitors of the window's screen (without panels and docks).
  virtual Result<std::vector<WindowGeometry>> monitors() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status set_decorations(bool decorated) = 0;
  virtual Status set_position(int x, int y) = 0;
  virtual Status set_size(int width, int height) = 0;
  virtual Status start_dragging() = 0;
  // Asks the window to close; the window-event handler decides what a close request does.
  virtual Status close() = 0;
};

}  // namespace qb
