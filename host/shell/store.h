#pragma once
// The key-value store: JSON files in the application's data folder, each one object of keys to values,
// written pretty-printed with a two-space indent, atomically (a temporary file, then a rename). A file
// that cannot be read as such an object is never overwritten: it is kept exactly as it is, and every
// load of it fails with a clear error until someone repairs or removes it, or `set_aside` renames it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"
#include "write_progress.h"

namespace qb {

class App;
class EventLoop;

// Store file work, one job after another on a thread of its own, so that serialising and writing a
// large file never holds up the main thread. Jobs run in the order they were queued and their outcomes
// come back on the main thread in that order; a job queued later never starts before an earlier one
// has ended, so writes to one file never overlap.
class StoreWriter {
 public:
  explicit StoreWriter(EventLoop& loop);
  // Finishes what is queued first.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Main thread: runs `work` on the writer's thread, then `done` with its outcome on the main thread.
  // A `work` that throws fails as a failed save does, and the jobs after it run.
  void run(std::function<Status()> work, std::function<void(Status)> done);
  // Main thread: runs `work` on the main thread once every job queued before has answered; at once
  // when none is outstanding.
  void after(std::function<void()> work);
  // Main thread: no job is queued, running, or waiting to answer.
  bool idle() const { return *outstanding_ == 0; }
  // For the end of the program, once the loop no longer runs (a quit, a lost display): blocks until
  // every queued job has run (their answers stay queued on the loop), or until the jobs have moved no
  // byte towards their files for `stall` (write_progress.h), since no end may wait for ever. Logs what
  // became of them; answers whether every job ran. Any thread but the writer's.
  bool finish(std::chrono::milliseconds stall = write_progress::kStall);
  // Jobs queued or running now. Any thread.
  std::size_t unfinished();

 private:
  struct Job {
    std::function<Status()> work;
    std::function<void(Status)> done;
  };
  void serve();

  EventLoop& loop_;
  // Main thread only; shared with the answers on their way, which may outlive the writer.
  std::shared_ptr<std::size_t> outstanding_ = std::make_shared<std::size_t>(0);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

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

// Registers the store's commands ("plugin:store|load", "set_aside", "get", "set", "delete", "save", ...); the store
// handles are resources of the window shell's resource table.
void attach_store_plugin(App& app);

}  // namespace qb
