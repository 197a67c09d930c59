#pragma once
// Deep links of the program's own URL schemes: the links it was started with, and those that arrive
// later (as arguments of a second start). New links are handed on as a JSON list of URLs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace qb {

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Links of the start, or nullopt when there were none.
  virtual Result<std::optional<std::vector<std::string>>> current() = 0;
  // The listener receives the JSON text of a list of URLs (the "deep-link://new-url" event).
  virtual void on_open_url(std::function<void(const std::string& payload)> listener) = 0;
};

}  // namespace qb
