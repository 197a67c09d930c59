#pragma once
// The resolved permission tables as the build writes them (tools/gen-permissions.mjs): constant arrays
// the compiler only lays out. program_permission_tables() turns them into PermissionTables once.

#include <cstdint>
#include <span>
#include <string_view>

namespace qb::permission_data {

using Names = std::span<const std::string_view>;

struct Field {
  std::string_view key;
  std::string_view value;
};

struct ScopeEntry {
  std::span<const Field> fields;
};

using ScopeEntries = std::span<const ScopeEntry>;

struct Scope {
  ScopeEntries allow;
  ScopeEntries deny;
};

struct Permission {
  std::string_view identifier;
  Names allow;
  Names deny;
  bool has_scope_allow;  // the entry names an allow scope (which may be empty)
  ScopeEntries scope_allow;
  bool has_scope_deny;
  ScopeEntries scope_deny;
};

struct Set {
  std::string_view identifier;
  Names members;
};

struct Catalogue {
  std::string_view name;
  Names default_set;
  std::span<const Permission> permissions;
  std::span<const Set> sets;
};

// Each grant of a command key carries a command scope id, or 0 for none (ids start at 1).
struct Grant {
  std::string_view key;  // "plugin:<service>|<command>"
  std::span<const std::uint64_t> scope_ids;
};

struct CommandScope {
  std::uint64_t id;
  Scope scope;
};

struct GlobalScope {
  std::string_view service;
  Scope scope;
};

// The one capability every grant comes from: where its page may sit and where it may come from.
struct Capability {
  Names windows;
  Names webviews;
  bool remote;
  std::string_view url_pattern;  // remote only
};

struct Tables {
  Capability capability;
  std::span<const Catalogue> catalogues;
  std::span<const Grant> allowed;
  std::span<const Grant> denied;
  std::span<const CommandScope> command_scopes;
  std::span<const GlobalScope> global_scopes;
};

// The program's own tables, generated from host/config/permissions.json.
extern const Tables program;

}  // namespace qb::permission_data
