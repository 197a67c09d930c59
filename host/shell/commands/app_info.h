#pragma once
// Application information for the page, from the application context.

#include <filesystem>
#include <optional>
#include <string>

namespace qb {

class App;

// Where a package puts the installer-kind marker of the program at `executable`:
// <prefix>/lib/quillbox/installer-kind beside <prefix>/bin. A build folder has none.
std::filesystem::path installer_kind_marker(const std::filesystem::path& executable);

// The installer kind the marker names: "DEB", "RPM", "APP", "MSI" or "NSS" (one line break may
// follow). No file, any other text or a longer one names none.
std::optional<std::string> read_installer_kind(const std::filesystem::path& marker);

// Registers "plugin:app|version", "name", "identifier", "shell_version" (the window shell's own
// version) and "bundle_type" (the installer kind of the running executable's marker, else null).
void attach_app_plugin(App& app);

}  // namespace qb
