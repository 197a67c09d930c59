#pragma once
// The JSON text of a value, byte for byte as nlohmann's dump(-1, ' ', false, replace) writes it, but
// with a string that needs no escape (printable ASCII without a quote or a backslash) copied whole:
// the library's dump looks at each byte of a string on its own, which for an answer holding a data
// URL of megabytes cost the main thread some 6 ns a byte.

#include <string>

#include <nlohmann/json.hpp>

namespace qb {

std::string json_text(const nlohmann::json& value);

}  // namespace qb
