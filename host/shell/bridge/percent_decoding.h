#pragma once
// Percent-encoded texts the page sends: command names in the bridge's request paths, header values.

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Decodes a percent-encoded UTF-8 text (as encodeURIComponent makes it); nullopt for a malformed one.
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace qb
