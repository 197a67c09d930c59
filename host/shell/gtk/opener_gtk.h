#pragma once
// Opens URLs with the desktop's default handler for their scheme (GIO).

#include "../opener.h"

namespace qb::gtk {

class GioUrlOpener final : public UrlOpener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace qb::gtk
