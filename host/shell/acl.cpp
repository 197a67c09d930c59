#include "acl.h"

#include <algorithm>

namespace qb {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for labels and URLs, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool context_matches(const GrantContext& context, std::string_view origin, std::string_view own_origin) {
  if (context.kind == GrantContext::Kind::Local) return !own_origin.empty() && origin == own_origin;
  return origin != own_origin && glob_match(context.url_pattern, origin);
}

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
}

}  // namespace

std::optional<std::vector<CommandGrant>> check_command(const PermissionTables& tables, std::string_view command,
                                                       const Caller& caller, std::string_view own_origin) {
  if (command.substr(0, 7) != "plugin:") return std::vector<CommandGrant>{};
  const std::string key(command);
  if (tables.denied.count(key)) return std::nullopt;
  auto it = tables.allowed.find(key);
  if (it == tables.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& grant : it->second) {
    if (!context_matches(grant.context, caller.origin, own_origin)) continue;
    if (any_match(grant.webviews, caller.webview) || any_match(grant.windows, caller.window)) kept.push_back(grant);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

PermissionAcl::PermissionAcl(std::shared_ptr<const PermissionTables> tables, std::string own_origin)
    : tables_(tables ? std::move(tables) : std::make_shared<const PermissionTables>()),
      own_origin_(std::move(own_origin)) {}

bool PermissionAcl::allows(std::string_view command, std::string_view window, std::string_view origin) const {
  return check_command(*tables_, command, Caller{window, window, origin}, own_origin_).has_value();
}

}  // namespace qb
