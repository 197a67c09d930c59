#include "key_sender.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace qb {
namespace {

// WM_CLASS names of terminal emulators, lower-cased; either of a window's two names may match.
constexpr std::string_view kTerminals[] = {
    "xterm",          "uxterm",          "rxvt",           "urxvt",         "rxvt-unicode",  "aterm",
    "eterm",          "mlterm",          "st",             "st-256color",   "lxterminal",    "xfce4-terminal",
    "gnome-terminal", "gnome-terminal-server", "mate-terminal", "tilix",    "terminator",    "konsole",
    "yakuake",        "qterminal",       "terminology",    "sakura",        "guake",         "tilda",
    "roxterm",        "termite",         "kitty",          "alacritty",     "foot",          "footclient",
    "wezterm",        "org.wezfurlong.wezterm", "kgx",     "org.gnome.console", "ptyxis",    "org.gnome.ptyxis",
    "cool-retro-term", "deepin-terminal",
};

std::string lowered(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

template <std::size_t N>
bool names_one_of(std::string_view instance, std::string_view window_class, const std::string_view (&names)[N]) {
  for (std::string_view name : {instance, window_class}) {
    if (name.empty()) continue;
    if (std::find(std::begin(names), std::end(names), lowered(name)) != std::end(names)) return true;
  }
  return false;
}

// Editors whose Shift+Insert pastes: gvim from PRIMARY, emacs from CLIPBOARD.
constexpr std::string_view kPrimaryEditors[] = {"gvim"};
constexpr std::string_view kClipboardEditors[] = {"emacs"};

}  // namespace

PastePlan paste_plan_for(std::string_view instance, std::string_view window_class) {
  // Terminals not tried here get PRIMARY too: a needless write costs a selection elsewhere, a
  // missing one the paste.
  if (names_one_of(instance, window_class, kTerminals) || names_one_of(instance, window_class, kPrimaryEditors))
    return {PasteKeys::ShiftInsert, true};
  if (names_one_of(instance, window_class, kClipboardEditors)) return {PasteKeys::ShiftInsert, false};
  return {PasteKeys::ControlV, false};
}

std::string_view paste_keys_name(PasteKeys keys) {
  return keys == PasteKeys::ShiftInsert ? "Shift+Insert" : "Control+V";
}

std::string_view focus_kind_name(FocusedWindow::Kind kind) {
  switch (kind) {
    case FocusedWindow::Kind::None: return "no window";
    case FocusedWindow::Kind::Root: return "the root window";
    case FocusedWindow::Kind::Own: return "this program's window";
    case FocusedWindow::Kind::Other: return "another program's window";
  }
  return "?";
}

}  // namespace qb
