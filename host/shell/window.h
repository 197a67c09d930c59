#pragma once
// A top-level window of the program. Every call may come from any thread: backends carry it out on
// the main thread. Queries answer the window system's view (is-visible is the X server's map state).

#include <string>

#include "result.h"

namespace qb {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_focused() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status start_dragging() = 0;
  // Asks the window to close; the window-event handler decides what a close request does.
  virtual Status close() = 0;
};

}  // namespace qb
