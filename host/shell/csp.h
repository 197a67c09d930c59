#pragma once
// The page's content-security policy: the configured directives, built from the build settings that
// also configure the page (product website, hosted backend).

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

// `default-src`, `connect-src` and `img-src`. The website is named by its origin; an https backend by
// its wildcard subdomains under https and wss, a loopback http stand-in by its exact origin under
// http and ws. An address that is neither https nor loopback http names nothing (the build refuses
// such settings before this runs).
std::vector<CspDirective> csp_directives(const CspHosts& hosts);

// The configured policy of this build: csp_directives(build_csp_hosts()).
std::vector<CspDirective> build_csp_directives();

// "name source source; name source", the header form.
std::string format_csp(const std::vector<CspDirective>& directives);

}  // namespace qb
