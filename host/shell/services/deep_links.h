#pragma once
// Deep links of the program's own URL schemes: the links it was started with, and those that arrive
// later (as arguments of a second start). New links are handed on as a JSON list of URLs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ground/result.h"

namespace qb {

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Links of the start, or nullopt when there were none.
  virtual Result<std::optional<std::vector<std::string>>> current() = 0;
  // The listener receives the JSON text of a list of URLs (the "deep-link://new-url" event). Links that
  // arrive before a listener is set wait for it.
  virtual void on_open_url(std::function<void(const std::string& payload)> listener) = 0;
  // The command line of a later start: its links, if any, go to the open-URL listener as one list.
  virtual void handle_cli_arguments(const std::vector<std::string>& args) = 0;
};

// The scheme of a URL, in lower case; nullopt when the text has no valid scheme.
std::optional<std::string> url_scheme(const std::string& text);

// The arguments that are links of one of the schemes (compared without regard to case), in their
// order and as they came: the page decides what a link written in capitals is.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& schemes);

}  // namespace qb
