#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app_context.h"
#include "csp.h"

namespace qb {

inline constexpr const char* kShellVersion = "2.0.0";

// The document-start script of the program's pages, with the platform values it carries filled in by
// the JSON encoder.
std::string page_host_script(const AppContext& context);

// The stand-in addresses the page takes in place of its build's (`services` of the host object):
// `websiteUrl`, `supabaseUrl` and `supabaseAnonKey`, each only when replaced.
nlohmann::json page_service_overrides(const ServiceOverrides& overrides);

}  // namespace qb
