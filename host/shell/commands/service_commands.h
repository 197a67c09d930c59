#pragma once
// The platform commands built on the services' interfaces: each registers its commands with the
// application's bridge, reaching its service through the application.

namespace qb {

class App;

// Registers "plugin:dialog|message", "ask", "confirm" and "save". A path chosen in a save dialog is
// admitted into the file service's runtime scope before the page hears of it.
void attach_dialog_plugin(App& app);

// Registers "plugin:notification|is_permission_granted", "request_permission", "permission_state" and
// "notify".
void attach_notification_plugin(App& app);

// Registers "plugin:opener|open_url" {url, with?}: the scope check first ("Not allowed to open url "
// and the URL), then the default handler. Naming an application (`with`) is refused: the scope admits
// the default handler only. A failed launch is logged and answered with the URL cut before its query
// and fragment.
void attach_opener_plugin(App& app);

// Registers "plugin:os|platform" and "plugin:os|hostname".
void attach_os_plugin(App& app);

}  // namespace qb
