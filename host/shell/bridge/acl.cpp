#include "bridge/acl.h"

#include <algorithm>

#include "bridge/permission_data.h"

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

namespace {

std::vector<std::string> strings(permission_data::Names names) { return {names.begin(), names.end()}; }

std::vector<ScopeEntry> scope_entries(permission_data::ScopeEntries entries) {
  std::vector<ScopeEntry> out;
  for (const auto& entry : entries) {
    ScopeEntry& e = out.emplace_back();
    for (const auto& field : entry.fields) e.fields.emplace(field.key, field.value);
  }
  return out;
}

Scope scope(const permission_data::Scope& s) { return Scope{scope_entries(s.allow), scope_entries(s.deny)}; }

PermissionTables load(const permission_data::Tables& data) {
  PermissionTables t;
  for (const auto& c : data.catalogues) {
    auto& catalogue = t.catalogues[std::string(c.name)];
    catalogue.default_set = strings(c.default_set);
    for (const auto& p : c.permissions) {
      PermissionEntry entry{std::string(p.identifier), strings(p.allow), strings(p.deny), std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt};
      if (p.has_scope_allow) entry.scope_allow = scope_entries(p.scope_allow);
      if (p.has_scope_deny) entry.scope_deny = scope_entries(p.scope_deny);
      catalogue.permissions.emplace(entry.identifier, std::move(entry));
    }
    for (const auto& s : c.sets) catalogue.sets.emplace(s.identifier, strings(s.members));
  }
  const auto& cap = data.capability;
  const GrantContext context{cap.remote ? GrantContext::Kind::Remote : GrantContext::Kind::Local,
                             std::string(cap.url_pattern)};
  for (auto [grants, table] : {std::pair{data.allowed, &t.allowed}, std::pair{data.denied, &t.denied}}) {
    for (const auto& grant : grants) {
      auto& kept = (*table)[std::string(grant.key)];
      for (std::uint64_t id : grant.scope_ids) {
        kept.push_back(CommandGrant{id == 0 ? std::nullopt : std::optional(id), strings(cap.windows),
                                    strings(cap.webviews), context});
      }
    }
  }
  for (const auto& s : data.command_scopes) t.command_scopes.emplace(s.id, scope(s.scope));
  for (const auto& s : data.global_scopes) t.global_scopes.emplace(s.service, scope(s.scope));
  return t;
}

}  // namespace

std::shared_ptr<const PermissionTables> program_permission_tables() {
  static const auto tables = std::make_shared<const PermissionTables>(load(permission_data::program));
  return tables;
}

PermissionAcl::PermissionAcl(std::shared_ptr<const PermissionTables> tables, std::string own_origin)
    : tables_(tables ? std::move(tables) : std::make_shared<const PermissionTables>()),
      own_origin_(std::move(own_origin)) {}

bool PermissionAcl::allows(std::string_view command, std::string_view window, std::string_view origin) const {
  return check_command(*tables_, command, Caller{window, window, origin}, own_origin_).has_value();
}

}  // namespace qb
