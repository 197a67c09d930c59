#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop, that starts
// the running executable without extra arguments; the identifier names the icon too.

#include <filesystem>
#include <string>

#include "ground/result.h"

namespace qb {

class App;

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is unset or not absolute.
std::filesystem::path autostart_folder();

// The running program's executable.
Result<std::filesystem::path> current_executable();

// The entry's text; the executable is quoted for the Exec key as the desktop-entry format asks. The
// icon is a name in the icon theme, as in the program's desktop entry.
std::string autostart_entry_text(const std::string& app_name, const std::string& icon,
                                 const std::filesystem::path& executable);

class Autostart {
 public:
  Autostart(std::filesystem::path folder, std::string entry_name, std::string app_name,
            std::filesystem::path executable);

  std::filesystem::path entry_file() const { return folder_ / (entry_name_ + ".desktop"); }

  // True when the entry exists and the desktop has not switched it off (Hidden, or
  // X-GNOME-Autostart-enabled=false).
  Result<bool> is_enabled() const;
  // Writes the entry (atomically), replacing one that is there.
  Status enable();
  // Removes the entry; no entry is already disabled.
  Status disable();

 private:
  std::filesystem::path folder_;
  std::string entry_name_, app_name_;
  std::filesystem::path executable_;
};

// Registers "plugin:autostart|is_enabled", "enable" and "disable".
void attach_autostart_plugin(App& app);

}  // namespace qb
