#pragma once
// The store's commands for the page ("plugin:store|..."): one table, their order behind the writes
// queued before them, and the stores this run loaded, held by the page through resource ids.

namespace qb {

class App;

// Registers the store's commands ("plugin:store|load", "set_aside", "get", "set", "delete", "save", ...); the store
// handles are resources of the window shell's resource table.
void attach_store_plugin(App& app);

}  // namespace qb
