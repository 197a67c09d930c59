#pragma once
// Application information for the page, from the application context.

namespace qb {

class App;

// Registers "plugin:app|version", "name", "identifier", "shell_version" (the window shell's own
// version) and "bundle_type" (null: this program is not installed from a package bundle).
void attach_app_plugin(App& app);

}  // namespace qb
