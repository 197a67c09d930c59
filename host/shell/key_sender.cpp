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

bool is_terminal(std::string_view name) {
  if (name.empty()) return false;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kTerminals), std::end(kTerminals), lower) != std::end(kTerminals);
}

}  // namespace

PasteKeys paste_keys_for(std::string_view instance, std::string_view window_class) {
  return is_terminal(instance) || is_terminal(window_class) ? PasteKeys::ShiftInsert : PasteKeys::ControlV;
}

std::string_view paste_keys_name(PasteKeys keys) {
  return keys == PasteKeys::ShiftInsert ? "Shift+Insert" : "Control+V";
}

}  // namespace qb
