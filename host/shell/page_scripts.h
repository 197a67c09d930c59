#pragma once

#include <string>

#include "app_context.h"

namespace qb {

inline constexpr const char* kShellVersion = "2.0.0";

// The document-start script of the program's pages, with the platform values it carries filled in by
// the JSON encoder.
std::string page_host_script(const AppContext& context);

}  // namespace qb
