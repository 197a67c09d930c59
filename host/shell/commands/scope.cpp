#include "commands/scope.h"

#include <fmt/format.h>

#include "app/app.h"

namespace qb {

std::string url_refusal_text(std::string_view url, std::string_view with) {
  if (with.empty()) return fmt::format("Not allowed to open url {}", url);
  return fmt::format("Not allowed to open url {} with {}", url, with);
}

namespace {

bool url_entry_matches(const ScopeEntry& entry, std::string_view url) {
  auto it = entry.fields.find("url");
  return it != entry.fields.end() && glob_match(it->second, url);
}

}  // namespace

Status check_url_scope(const Scope& scope, std::string_view url, std::string_view with) {
  bool allowed = false;
  for (const auto& entry : scope.allow) allowed = allowed || url_entry_matches(entry, url);
  for (const auto& entry : scope.deny) allowed = allowed && !url_entry_matches(entry, url);
  if (!allowed) return make_error(url_refusal_text(url, with));
  return ok_status();
}

Status check_open_url(const AppContext& context, std::string_view url, std::string_view with) {
  if (!context.permissions) return make_error(url_refusal_text(url, with));
  auto it = context.permissions->global_scopes.find("opener");
  if (it == context.permissions->global_scopes.end()) return make_error(url_refusal_text(url, with));
  return check_url_scope(it->second, url, with);
}

std::string forbidden_path_text(const std::filesystem::path& path) {
  return fmt::format("forbidden path: {}", path.string());
}

std::optional<std::filesystem::path> FileScope::canonical_form(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  // An existing path (or a link to one) resolves whole; so does a name like ".." that is no file name.
  fs::path name = path.filename();
  if (fs::exists(fs::symlink_status(path, ec)) || name.empty() || name == "." || name == "..") {
    fs::path whole = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return whole;
  }
  ec.clear();
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::current_path(ec);
  if (ec) return std::nullopt;
  fs::path folder = fs::canonical(parent, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  return folder / name;
}

Status FileScope::admit(const std::filesystem::path& path) {
  auto canonical = canonical_form(path);
  if (!canonical) return make_error(forbidden_path_text(path));
  std::lock_guard lock(mutex_);
  admitted_.insert(*canonical);
  return ok_status();
}

Status FileScope::check(const std::filesystem::path& path) const {
  auto canonical = canonical_form(path);
  std::lock_guard lock(mutex_);
  if (!canonical || admitted_.count(*canonical) == 0) return make_error(forbidden_path_text(path));
  return ok_status();
}

Status FileScope::check_canonical(const std::filesystem::path& canonical, const std::filesystem::path& shown) const {
  std::lock_guard lock(mutex_);
  if (admitted_.count(canonical) == 0) return make_error(forbidden_path_text(shown));
  return ok_status();
}

std::shared_ptr<FileScope> file_scope(App& app) { return app.shared_state<FileScope>(); }

}  // namespace qb
