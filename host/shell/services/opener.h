#pragma once
// The URL opener: hands a URL to the desktop's default handler for its scheme (the user's browser,
// mail program, ...). The page may open only URLs of the opener's scope.

#include <string>

#include "bridge/result.h"

namespace qb {

class App;

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Main thread. Fails when no handler takes the URL.
  virtual Status open_url(const std::string& url) = 0;
};

// Registers "plugin:opener|open_url" {url, with?}: the scope check first ("Not allowed to open url "
// and the URL), then the default handler. Naming an application (`with`) is refused: the scope admits
// the default handler only. A failed launch is logged and answered with the URL cut before its query
// and fragment.
void attach_opener_plugin(App& app);

}  // namespace qb
