#pragma once
// The page's two schemes on the web engine: the page's own assets, and the command bridge's calls,
// each answered as the engine's scheme response (a large answer waits in the window's handoff).

#include <string>

#include <webkit2/webkit2.h>

#include "../app.h"

namespace qb::gtk {

class WebWindow;

// The scheme, host and port of a URI ("app://localhost"); empty for none.
std::string origin_of(const char* uri);

// Serves both schemes in `context`; the bridge takes calls only from `window`'s web view.
void register_page_schemes(WebKitWebContext* context, App& app, WebWindow* window);

}  // namespace qb::gtk
