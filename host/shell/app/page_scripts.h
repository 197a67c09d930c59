#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "bridge/csp.h"

namespace qb {

inline constexpr const char* kShellVersion = "2.0.0";

// The document-start script of the program's pages, with the platform values it carries filled in by
// the JSON encoder. `opaque_window`: the screen shows no translucency (no compositing manager), so
// the page is marked to draw every pixel opaque.
std::string page_host_script(const AppContext& context, bool opaque_window = false);

// A script that marks the running page opaque or not, as the screen's compositing changes.
std::string page_opacity_script(bool opaque_window);

// The stand-in addresses the page takes in place of its build's (`services` of the host object):
// `websiteUrl`, `supabaseUrl` and `supabaseAnonKey`, each only when replaced.
nlohmann::json page_service_overrides(const ServiceOverrides& overrides);

}  // namespace qb
