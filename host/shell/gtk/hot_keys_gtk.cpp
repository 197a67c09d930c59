#include "hot_keys_gtk.h"

#include <keybinder.h>

#include <cctype>
#include <sstream>

namespace qb::gtk {
namespace {

struct Binding {
  KeybinderHotKeys* owner;
  std::string shortcut;
  std::function<void(const std::string&, ShortcutState)>* handler;
};

}  // namespace

std::string to_keybinder_accelerator(const std::string& shortcut) {
  std::string result;
  std::stringstream parts(shortcut);
  std::string part;
  std::string key;
  while (std::getline(parts, part, '+')) {
    std::string lower;
    for (char c : part) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "alt" || lower == "option") result += "<Alt>";
    else if (lower == "ctrl" || lower == "control") result += "<Control>";
    else if (lower == "shift") result += "<Shift>";
    else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") result += "<Super>";
    else if (!key.empty() || lower.empty()) return {};
    else key = lower;
  }
  if (key.empty()) return {};
  return result + key;
}

KeybinderHotKeys::KeybinderHotKeys() { keybinder_init(); }

void KeybinderHotKeys::set_handler(std::function<void(const std::string&, ShortcutState)> handler) {
  handler_ = std::move(handler);
}

Status KeybinderHotKeys::register_shortcut(const std::string& shortcut) {
  std::string accelerator = to_keybinder_accelerator(shortcut);
  if (accelerator.empty()) return make_error("unknown shortcut: " + shortcut);
  auto* binding = new Binding{this, shortcut, &handler_};
  gboolean bound = keybinder_bind_full(
      accelerator.c_str(),
      +[](const char*, void* data) {
        auto* b = static_cast<Binding*>(data);
        if (*b->handler) (*b->handler)(b->shortcut, ShortcutState::Pressed);
      },
      binding, [](void* data) { delete static_cast<Binding*>(data); });
  if (!bound) return make_error("HotKey already registered: " + shortcut);
  return ok_status();
}

}  // namespace qb::gtk
