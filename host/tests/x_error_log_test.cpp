#include <gtest/gtest.h>

#include "gtk/x11/x_error_log.h"

namespace qb {
namespace {

// Only GLX's DestroyWindow failing with GLXBadWindow is the web engine's start-up check; every other
// error, of GLX or not, stays a warning.
TEST(XErrors, OnlyTheGlDrawableOfAGoneWindowIsExpected) {
  const gtk::GlxCodes glx{150, 158};
  struct Case {
    const char* what;
    gtk::GlxCodes glx;
    unsigned error, major, minor;
    bool expected;
  };
  const Case cases[] = {
      {"GLX DestroyWindow, GLXBadWindow", glx, 170, 150, 32, true},
      {"another GLX request", glx, 170, 150, 31, false},
      {"another GLX error", glx, 167, 150, 32, false},
      {"a core BadWindow", glx, 3, 4, 0, false},
      {"the same numbers of another extension", glx, 170, 149, 32, false},
      {"a display without GLX", gtk::GlxCodes{}, 12, 0, 32, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gtk::is_gone_window_gl_drawable(c.glx, c.error, c.major, c.minor), c.expected) << c.what;
}

}  // namespace
}  // namespace qb
