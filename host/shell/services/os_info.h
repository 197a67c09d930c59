#pragma once
// OS information for the page. The platform name also travels in the document-start script, so the
// page reads it without a command.

#include <string>

#include "ground/result.h"

namespace qb {

inline constexpr const char* kPlatformName = "linux";

// The machine's host name.
Result<std::string> host_name();

}  // namespace qb
