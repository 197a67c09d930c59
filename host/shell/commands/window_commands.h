#pragma once
// The window commands the page calls ("plugin:window|..."). Each takes an optional `label`, the window
// to act on; without one it acts on the calling window. An unknown label fails with
// "window not found: <label>".

namespace qb {

class App;

// Registers hide, is_focused, is_visible, minimize, toggle_maximize, internal_toggle_maximize, close,
// start_dragging, and set_badge_label (no badges here: it succeeds and changes nothing).
void attach_window_plugin(App& app);

}  // namespace qb
