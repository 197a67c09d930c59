#pragma once
// The URL opener of the in-memory backend: records what it opens, or fails with `fail` when it is set.

#include <string>
#include <vector>

#include "services/opener.h"

namespace qb::testing {

class FakeOpener final : public UrlOpener {
 public:
  Status open_url(const std::string& url) override {
    if (!fail.empty()) return make_error(fail);
    opened.push_back(url);
    return ok_status();
  }

  std::string fail;
  std::vector<std::string> opened;
};

}  // namespace qb::testing
