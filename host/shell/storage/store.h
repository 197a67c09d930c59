#pragma once
// The key-value store: JSON files in the application's data folder, each one object of keys to values,
// written pretty-printed with a two-space indent, atomically (a temporary file, then a rename). A file
// that cannot be read as such an object is never overwritten: it is kept exactly as it is, and every
// load of it fails with a clear error until someone repairs or removes it, or `set_aside` renames it.
// Here: the values of one store and the folder the files live in; beside it the files on disk
// (store_files.h), their writer thread (store_writer.h) and the page's commands (store_commands.h).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ground/result.h"
#include "storage/store_files.h"
#include "storage/store_writer.h"

namespace qb {

struct StoreOptions {
  nlohmann::json defaults = nlohmann::json::object();
  bool override_defaults = false;  // defaults win over the file's values when loading
  bool create_new = false;         // start from the defaults, whatever a sound file holds
  bool auto_save = false;          // save after every change
};

// The values of one store file, as loaded and changed since. Safe from any thread.
class Store : public std::enable_shared_from_this<Store> {
 public:
  Store(std::filesystem::path root, std::filesystem::path relative, nlohmann::json values, StoreOptions options);

  const std::filesystem::path& file() const { return file_; }

  // The value and whether the key exists (null and false when it does not).
  std::pair<nlohmann::json, bool> get(const std::string& key) const;
  bool has(const std::string& key) const;
  // Changes in memory; a store loaded with auto-save is saved after each (`auto_saves`).
  void set(const std::string& key, nlohmann::json value);
  // Answers whether the key existed.
  bool remove(const std::string& key);
  void clear();
  // Back to the defaults given when loading (empty without them).
  void reset();
  bool auto_saves() const { return options_.auto_save; }
  std::vector<std::string> keys() const;
  nlohmann::json values() const;   // a list
  nlohmann::json entries() const;  // a list of [key, value] pairs
  std::size_t length() const;

  // Writes every value to the file on the writer's thread; `done` gets the outcome on the main thread
  // once a write that holds every change made so far is on disk. Saves asked for before that write
  // began share it. Refused while the file on disk is known to be unreadable. Main thread.
  void save_later(StoreWriter& writer, std::function<void(Status)> done);
  // Reads the file again; an unreadable file keeps the values and refuses saves from then on.
  Status reload();

  // Why saves are refused, when they are.
  std::optional<std::string> unreadable() const;
  // Takes the values of a file found sound again.
  void replace(nlohmann::json values);

 private:
  Status write(const nlohmann::json& values) const;

  mutable std::mutex mutex_;
  std::filesystem::path root_;
  std::filesystem::path relative_;
  std::filesystem::path file_;
  nlohmann::json values_;
  StoreOptions options_;
  std::optional<std::string> unreadable_;
  // Saves waiting for the write queued next; that write is queued while this is not empty.
  std::vector<std::function<void(Status)>> waiting_;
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
}  // namespace qb
