#pragma once
// The key-value store: JSON files in the application's data folder, each one object of keys to values,
// written pretty-printed with a two-space indent, atomically (a temporary file, then a rename). A file
// that cannot be read as such an object is never overwritten: it is kept exactly as it is, and every
// load of it fails with a clear error until someone repairs or removes it, or `set_aside` renames it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace qb {

class App;

struct StoreOptions {
  nlohmann::json defaults = nlohmann::json::object();
  bool override_defaults = false;  // defaults win over the file's values when loading
  bool create_new = false;         // start from the defaults, whatever a sound file holds
  bool auto_save = false;          // save after every change
};

// Reads the store file `relative` below the data folder `root`, following no link on the way: no file
// answers nullopt; a file that is no JSON object (or a link, or nested too deep) is an error.
Result<std::optional<nlohmann::json>> read_store_file(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);

// Moves a store file that holds no store (no JSON object, or no regular file in its place) aside, byte
// for byte, to "<name>.unreadable" (then "-2", ...; an earlier copy is never replaced), so that a fresh
// store can take its place; answers the copy's path. A sound file, or none, stays: nullopt. A read that
// fails (no permission, an I/O error) moves nothing and is an error.
inline constexpr std::string_view kUnreadableStoreSuffix = ".unreadable";
Result<std::optional<std::filesystem::path>> set_aside_unreadable_store_file(const std::filesystem::path& root,
                                                                             const std::filesystem::path& relative);

// The text a save writes: the object, pretty-printed with a two-space indent, and a final newline.
std::string store_file_text(const nlohmann::json& values);

// The values of one store file, as loaded and changed since. Safe from any thread.
class Store {
 public:
  Store(std::filesystem::path root, std::filesystem::path relative, nlohmann::json values, StoreOptions options);

  const std::filesystem::path& file() const { return file_; }

  // The value and whether the key exists (null and false when it does not).
  std::pair<nlohmann::json, bool> get(const std::string& key) const;
  bool has(const std::string& key) const;
  Status set(const std::string& key, nlohmann::json value);
  // Answers whether the key existed.
  Result<bool> remove(const std::string& key);
  Status clear();
  // Back to the defaults given when loading (empty without them).
  Status reset();
  std::vector<std::string> keys() const;
  nlohmann::json values() const;   // a list
  nlohmann::json entries() const;  // a list of [key, value] pairs
  std::size_t length() const;

  // Writes every value to the file. Refused while the file on disk is known to be unreadable.
  Status save();
  // Reads the file again; an unreadable file keeps the values and refuses saves from then on.
  Status reload();

  // Why saves are refused, when they are.
  std::optional<std::string> unreadable() const;
  // Takes the values of a file found sound again.
  void replace(nlohmann::json values);

 private:
  Status after_change();
  Status save_locked();

  mutable std::mutex mutex_;
  std::filesystem::path root_;
  std::filesystem::path relative_;
  std::filesystem::path file_;
  nlohmann::json values_;
  StoreOptions options_;
  std::optional<std::string> unreadable_;
};

// The starting values of a store: the defaults and the file's values, the file winning unless the
// options say otherwise.
nlohmann::json merge_store_values(const std::optional<nlohmann::json>& from_file, const StoreOptions& options);

// Store files live in one folder; a store's path is relative to it and never leaves it.
class StoreService {
 public:
  explicit StoreService(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // The path relative to the folder; refused when it leaves the folder or names a file that could not
  // be saved there.
  Result<std::filesystem::path> resolve(std::string_view path) const;

 private:
  std::filesystem::path folder_;
};

// Registers the store's commands ("plugin:store|load", "set_aside", "get", "set", "delete", "save", ...); the store
// handles are resources of the window shell's resource table.
void attach_store_plugin(App& app);

}  // namespace qb
