#include "bridge/csp.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#ifndef QUILLBOX_WEBSITE_URL
#define QUILLBOX_WEBSITE_URL ""
#endif
#ifndef QUILLBOX_SUPABASE_URL
#define QUILLBOX_SUPABASE_URL ""
#endif

namespace qb {

namespace {

// The command bridge's own protocol and its origin under HTTP.
constexpr std::string_view kIpcScheme = "ipc:";
constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// Local development servers and AI runtimes the policy has always allowed.
constexpr std::string_view kLoopbackSources[] = {
    "http://localhost:1420",  "http://localhost:3000",  "http://localhost:11434",
    "http://localhost:1234",  "http://127.0.0.1:11434", "http://127.0.0.1:1234",
};

struct Origin {
  std::string scheme;  // lower case, without "://"
  std::string host;    // lower case
  std::string port;    // digits, or empty
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<Origin> parse_origin(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  Origin origin{lower(url.substr(0, separator)), "", ""};
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  const auto host_end = authority.front() == '[' ? authority.find(']') : authority.find(':');
  if (authority.front() == '[' && host_end == std::string_view::npos) return std::nullopt;
  const auto port_start = authority.front() == '[' ? host_end + 1 : host_end;
  origin.host = lower(authority.substr(0, authority.front() == '[' ? host_end + 1 : host_end));
  if (port_start < authority.size()) {
    if (authority[port_start] != ':') return std::nullopt;
    origin.port = std::string(authority.substr(port_start + 1));
    if (origin.port.empty() ||
        !std::all_of(origin.port.begin(), origin.port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
  }
  if (origin.host.empty()) return std::nullopt;
  return origin;
}

bool is_loopback(const Origin& origin) {
  return origin.host == "127.0.0.1" || origin.host == "localhost" || origin.host == "[::1]";
}

bool is_ip_address(std::string_view host) {
  return host.front() == '[' ||
         std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

std::string source(std::string_view scheme, std::string_view host, std::string_view port) {
  std::string out(scheme);
  out.append("://").append(host);
  if (!port.empty()) out.append(":").append(port);
  return out;
}

// The backend's project lives on one subdomain of the service; its sign-in and realtime hosts on
// others, so the policy names the service's subdomains, not the one host.
std::string wildcard_host(const std::string& host) {
  if (host.rfind("*.", 0) == 0 || is_ip_address(host)) return host;
  const auto first_dot = host.find('.');
  if (first_dot == std::string::npos || host.find('.', first_dot + 1) == std::string::npos) return host;
  return std::string("*").append(host, first_dot);
}

// Blank settings count as unset, as the page's own configuration reads them.
std::string_view or_default(std::string_view url, std::string_view fallback) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = url.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return fallback;
  return url.substr(first, url.find_last_not_of(kBlank) + 1 - first);
}

void add_unique(std::vector<std::string>& sources, std::string value) {
  if (std::find(sources.begin(), sources.end(), value) == sources.end()) sources.push_back(std::move(value));
}

}  // namespace

CspHosts build_csp_hosts() { return CspHosts{QUILLBOX_WEBSITE_URL, QUILLBOX_SUPABASE_URL}; }

std::vector<CspDirective> csp_directives(const CspHosts& hosts) {
  const std::string self = "'self'";
  std::vector<std::string> connect{self, std::string(kIpcScheme), std::string(kIpcOrigin)};

  if (const auto website = parse_origin(or_default(hosts.website_url, kReleaseWebsiteUrl))) {
    if (website->scheme == "https" || (website->scheme == "http" && is_loopback(*website))) {
      add_unique(connect, source(website->scheme, website->host, website->port));
    }
  }
  if (const auto backend = parse_origin(or_default(hosts.backend_url, kReleaseBackendUrl))) {
    if (backend->scheme == "https") {
      const auto host = wildcard_host(backend->host);
      add_unique(connect, source("https", host, backend->port));
      add_unique(connect, source("wss", host, backend->port));
    } else if (backend->scheme == "http" && is_loopback(*backend)) {
      add_unique(connect, source("http", backend->host, backend->port));
      add_unique(connect, source("ws", backend->host, backend->port));
    }
  }
  for (const auto loopback : kLoopbackSources) add_unique(connect, std::string(loopback));

  return {
      // The bridge is reached by fetch alone: markup (stylesheets, media, images) never names ipc:.
      {"default-src", {self}},
      {"connect-src", std::move(connect)},
      {"img-src", {self, "data:", "blob:"}},
  };
}

std::vector<CspDirective> build_csp_directives() {
  return csp_directives(apply_service_overrides(build_csp_hosts(), run_service_overrides()));
}

namespace {

// An http address on loopback, with nothing but digits as its port.
bool is_loopback_http(std::string_view url) {
  const auto origin = parse_origin(url);
  return origin && origin->scheme == "http" && is_loopback(*origin);
}

std::string setting_of(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value ? std::string(or_default(value, "")) : std::string();
}

}  // namespace

ServiceOverrides read_service_overrides(bool automation, const EnvLookup& env) {
  ServiceOverrides overrides;
  if (!automation) return overrides;

  const auto website = setting_of(env, "QUILLBOX_WEBSITE_URL");
  if (is_loopback_http(website)) {
    overrides.website_url = website;
  } else if (!website.empty()) {
    overrides.warnings.push_back("QUILLBOX_WEBSITE_URL is not an http address on loopback; it is ignored");
  }

  const auto backend = setting_of(env, "QUILLBOX_SUPABASE_URL");
  const auto key = setting_of(env, "QUILLBOX_SUPABASE_ANON_KEY");
  if (backend.empty() && key.empty()) return overrides;
  if (!is_loopback_http(backend)) {
    overrides.warnings.push_back(backend.empty()
                                     ? "QUILLBOX_SUPABASE_ANON_KEY is set without QUILLBOX_SUPABASE_URL; it is ignored"
                                     : "QUILLBOX_SUPABASE_URL is not an http address on loopback; it is ignored");
  } else if (key.empty()) {
    overrides.warnings.push_back("QUILLBOX_SUPABASE_URL is set without QUILLBOX_SUPABASE_ANON_KEY; it is ignored");
  } else {
    overrides.supabase_url = backend;
    overrides.supabase_anon_key = key;
  }
  return overrides;
}

CspHosts apply_service_overrides(CspHosts hosts, const ServiceOverrides& overrides) {
  if (!overrides.website_url.empty()) hosts.website_url = overrides.website_url;
  if (!overrides.supabase_url.empty()) hosts.backend_url = overrides.supabase_url;
  return hosts;
}

const ServiceOverrides& run_service_overrides() {
  // The same switch as the shell's automation_enabled(); this library sits below the shell.
  static const ServiceOverrides overrides = [] {
    const char* automation = std::getenv("QUILLBOX_AUTOMATION");
    return read_service_overrides(automation && std::string_view(automation) == "1",
                                  [](const char* name) { return std::getenv(name); });
  }();
  return overrides;
}

std::string format_csp(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

}  // namespace qb
