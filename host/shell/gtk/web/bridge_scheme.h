#pragma once
// The page's two schemes on the web engine: the page's own assets, and the command bridge's calls,
// each answered as the engine's scheme response (a large answer waits in the window's handoff).

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "app/app.h"
#include "bridge/bridge.h"

namespace qb::gtk {

// The scheme, host and port of a URI ("app://localhost"); empty for none.
std::string origin_of(const char* uri);

// The window whose page the bridge serves.
struct BridgeCaller {
  std::function<WebKitWebView*()> view;  // the only web view whose calls are taken
  std::string window;                    // its window's label
  AnswerHandoff* handoff;                // where its large answers wait
  std::function<void()> note_activity;   // told of each call
};

// Serves both schemes in `context`.
void register_page_schemes(WebKitWebContext* context, App& app, BridgeCaller caller);

}  // namespace qb::gtk
