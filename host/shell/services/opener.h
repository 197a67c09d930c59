#pragma once
// The URL opener: hands a URL to the desktop's default handler for its scheme (the user's browser,
// mail program, ...). The page may open only URLs of the opener's scope.

#include <string>

#include "ground/result.h"

namespace qb {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Main thread. Fails when no handler takes the URL.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace qb
