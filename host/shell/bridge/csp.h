#pragma once
// The page's content-security policy: the configured directives, built from the build settings that
// also configure the page (product website, hosted backend).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// One directive of the page's content-security policy and its sources, in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Addresses of the outside services the page talks to. An empty text stands for the release default.
struct CspHosts {
  std::string website_url;
  std::string backend_url;
};

inline constexpr std::string_view kReleaseWebsiteUrl = "https://quillbox.app";
inline constexpr std::string_view kReleaseBackendUrl = "https://*.supabase.co";

// The hosts this build was configured with (QUILLBOX_WEBSITE_URL, QUILLBOX_SUPABASE_URL).
CspHosts build_csp_hosts();

// `default-src` (the own origin only), `connect-src` (with the bridge's ipc:) and `img-src`. The website is named by its origin; an https backend by
// its wildcard subdomains under https and wss, a loopback http stand-in by its exact origin under
// http and ws. An address that is neither https nor loopback http names nothing (the build refuses
// such settings before this runs).
std::vector<CspDirective> csp_directives(const CspHosts& hosts);

// The policy of this run: the build's hosts with this run's stand-in overrides, if any.
std::vector<CspDirective> build_csp_directives();

// "name source source; name source", the header form.
std::string format_csp(const std::vector<CspDirective>& directives);

// Loopback stand-ins of a test run. Under automation only (QUILLBOX_AUTOMATION=1), an http loopback
// address in the program's QUILLBOX_WEBSITE_URL, or QUILLBOX_SUPABASE_URL together with
// QUILLBOX_SUPABASE_ANON_KEY, replaces the build's value in the policy and in the page's
// configuration, so that one build serves every test. A normal start never reads them.
struct ServiceOverrides {
  std::string website_url;        // empty: the build's
  std::string supabase_url;       // set with the key, or both empty
  std::string supabase_anon_key;
  std::vector<std::string> warnings;  // settings that were ignored, for the log
};

// Looks a variable up; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

ServiceOverrides read_service_overrides(bool automation, const EnvLookup& env);

CspHosts apply_service_overrides(CspHosts hosts, const ServiceOverrides& overrides);

// This run's overrides, read once from the process environment.
const ServiceOverrides& run_service_overrides();

}  // namespace qb
