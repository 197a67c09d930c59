#pragma once
// Run-time scopes of the platform services: the URL opener's scope and the file service's admitted paths.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "bridge/acl.h"
#include "app/app_context.h"
#include "ground/result.h"

namespace qb {

class App;

// "Not allowed to open url <url>" (and " with <app>" when the call names an application).
std::string url_refusal_text(std::string_view url, std::string_view with = {});

// Passes when the URL matches an allow entry's `url` pattern and no deny entry's.
Status check_url_scope(const Scope& scope, std::string_view url, std::string_view with = {});

// The opener's check against its global scope in the program's tables; no tables or no scope refuses.
Status check_open_url(const AppContext& context, std::string_view url, std::string_view with = {});

// "forbidden path: <path>"
std::string forbidden_path_text(const std::filesystem::path& path);

// The file service's runtime scope: exactly the paths admitted during this run (the save dialog admits
// each path the user chooses). Paths compare in canonical form, with the parent folder resolved so that
// a file that does not exist yet still has one; `..` and symbolic links therefore cannot reach another
// file. Safe from any thread.
class FileScope {
 public:
  // Admits one path; fails when its folder cannot be resolved.
  Status admit(const std::filesystem::path& path);
  // Passes for an admitted path, else fails with "forbidden path: " and the path as given.
  Status check(const std::filesystem::path& path) const;
  // The same for a path already in canonical form (the folder as really opened, and the name);
  // `shown` is the path as given, for the refusal.
  Status check_canonical(const std::filesystem::path& canonical, const std::filesystem::path& shown) const;

  // The canonical form used for comparison, or nullopt when the folder does not resolve.
  static std::optional<std::filesystem::path> canonical_form(const std::filesystem::path& path);

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> admitted_;
};

// The application's one file scope (created on first use, kept as application state).
std::shared_ptr<FileScope> file_scope(App& app);

}  // namespace qb
