#pragma once
// The permission tables and the check the command bridge makes with them. The tables are resolved from
// the permission data when the program is built and never change at run time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"

namespace qb {

// One scope entry: a single key (`url` or `path`) and its pattern.
struct ScopeEntry {
  std::map<std::string, std::string> fields;
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// Where a granted page may come from: the program's own origin, or a remote URL pattern.
struct GrantContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url_pattern;  // Remote only
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;  // an entry of the command scopes
  std::vector<std::string> windows;       // glob patterns over the sending window's label
  std::vector<std::string> webviews;      // glob patterns over the sending web view's label
  GrantContext context;
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<std::vector<ScopeEntry>> scope_allow;
  std::optional<std::vector<ScopeEntry>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
};

// What one platform service offers; only the entries the program's capability reaches are held.
struct PermissionCatalogue {
  std::vector<std::string> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, std::vector<std::string>> sets;
};

struct PermissionTables {
  std::map<std::string, PermissionCatalogue> catalogues;
  std::map<std::string, std::vector<CommandGrant>> allowed;  // "plugin:<service>|<command>"
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by service name
};

// The program's own tables, built once from the constant data generated from host/config/permissions.json.
std::shared_ptr<const PermissionTables> program_permission_tables();

// "*" matches any run of characters, "?" any one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Who sends a call.
struct Caller {
  std::string_view window;
  std::string_view webview;
  std::string_view origin;
};

// The check: the grants that let the call through, or nullopt for a refusal. Names without "plugin:"
// are not platform commands and answer an empty list.
std::optional<std::vector<CommandGrant>> check_command(const PermissionTables& tables, std::string_view command,
                                                       const Caller& caller, std::string_view own_origin);

// The bridge's ACL over the tables. The window and its web view carry the same label here.
class PermissionAcl final : public CommandAcl {
 public:
  PermissionAcl(std::shared_ptr<const PermissionTables> tables, std::string own_origin);
  bool allows(std::string_view command, std::string_view window, std::string_view origin) const override;
  const PermissionTables& tables() const { return *tables_; }

 private:
  std::shared_ptr<const PermissionTables> tables_;
  std::string own_origin_;
};

}  // namespace qb
