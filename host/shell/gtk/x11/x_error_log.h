#pragma once
// One line in the log per X error of a connection, at most a few a minute. Header-only and free of
// GTK, so that the clipboard reader (an XCB connection of its own) and its tests use it too.

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "ground/log.h"

namespace qb::gtk {

namespace x_error_log_detail {

inline constexpr std::array<std::string_view, 18> kCoreErrorNames = {
    "Success",   "BadRequest", "BadValue",    "BadWindow", "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",   "BadLength", "BadImplementation"};

inline constexpr int kLinesPerMinute = 20;

struct Budget {
  std::mutex mutex;
  std::chrono::steady_clock::time_point minute_began{};
  int logged = 0;
  long unlogged = 0;
};

inline Budget& budget() {
  static Budget instance;
  return instance;
}

}  // namespace x_error_log_detail

// GLX's numbers on a display: its request code and its first error code; 0: no GLX.
struct GlxCodes {
  unsigned request = 0;
  unsigned first_error = 0;
};

// The web engine checks at start which GL its toolkit uses, on a window of its own that it then
// destroys; GDK frees that window's GL drawable only after the window is gone, and the server answers
// GLXBadWindow. The error says nothing of the program's state, so it is no warning.
inline bool is_gone_window_gl_drawable(const GlxCodes& glx, unsigned error_code, unsigned major_code,
                                       unsigned minor_code) {
  constexpr unsigned kGlxDestroyWindow = 32, kGlxBadWindow = 12;
  return glx.request != 0 && major_code == glx.request && minor_code == kGlxDestroyWindow &&
         error_code == glx.first_error + kGlxBadWindow;
}

// `connection` names it in the line ("GTK's", "the clipboard reader's"). Takes no X call, so that it
// may be called while Xlib holds its display lock.
inline void log_x_error(std::string_view connection, unsigned error_code, unsigned major_code, unsigned minor_code,
                        unsigned long resource, unsigned long serial) {
  using namespace x_error_log_detail;
  Budget& b = budget();
  long unlogged = 0;
  {
    std::lock_guard lock(b.mutex);
    auto now = std::chrono::steady_clock::now();
    if (now - b.minute_began >= std::chrono::minutes(1)) {
      b.minute_began = now;
      b.logged = 0;
    }
    if (b.logged >= kLinesPerMinute) {
      ++b.unlogged;
      return;
    }
    ++b.logged;
    unlogged = b.unlogged;
    b.unlogged = 0;
  }
  std::string name = error_code < kCoreErrorNames.size() ? std::string(kCoreErrorNames[error_code])
                                                         : fmt::format("extension error {}", error_code);
  log::warn("[X11] X error on {} connection, ignored: {} (code {}) of request {}.{} on resource 0x{:x}, serial {}{}",
            connection, name, error_code, major_code, minor_code, resource, serial,
            unlogged ? fmt::format(" ({} more since the last line were not logged)", unlogged) : std::string());
}

}  // namespace qb::gtk
