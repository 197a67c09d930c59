#include "app/page_scripts.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "host_js.h"  // generated from page/host.js
#include "bridge/csp.h"
#include "ground/log.h"

namespace qb {

namespace {

// Once, with the first page; the policy was built from the same overrides.
void log_service_overrides(const ServiceOverrides& overrides) {
  static std::once_flag logged;
  std::call_once(logged, [&overrides] {
    for (const auto& warning : overrides.warnings) log::warn("[AUTOMATION] {}", warning);
    if (!overrides.website_url.empty()) log::info("[AUTOMATION] Website replaced by {}", overrides.website_url);
    if (!overrides.supabase_url.empty()) log::info("[AUTOMATION] Backend replaced by {}", overrides.supabase_url);
  });
}

}  // namespace

nlohmann::json page_service_overrides(const ServiceOverrides& overrides) {
  nlohmann::json services = nlohmann::json::object();
  if (!overrides.website_url.empty()) services["websiteUrl"] = overrides.website_url;
  if (!overrides.supabase_url.empty()) {
    services["supabaseUrl"] = overrides.supabase_url;
    services["supabaseAnonKey"] = overrides.supabase_anon_key;
  }
  return services;
}

std::string page_host_script(const AppContext& context, bool opaque_window) {
  nlohmann::json settings = {
      {"platform", "linux"},
      {"shellVersion", kShellVersion},
      {"appVersion", context.identity.version},
      {"opaqueWindow", opaque_window},
  };
  const auto& overrides = run_service_overrides();
  log_service_overrides(overrides);
  settings["services"] = page_service_overrides(overrides);
  std::string script = kHostScript;
  static constexpr std::string_view kToken = "__QUILLBOX_SETTINGS__";
  auto at = script.find(kToken);
  if (at != std::string::npos) script.replace(at, kToken.size(), settings.dump(-1, ' ', true));
  return script;
}

std::string page_opacity_script(bool opaque_window) {
  return std::string("document.documentElement.toggleAttribute('data-window-opaque', ") +
         (opaque_window ? "true" : "false") + ");";
}

}  // namespace qb
