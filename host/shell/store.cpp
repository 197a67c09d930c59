#include "store.h"

#include <map>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "app.h"
#include "atomic_file.h"
#include "ending.h"
#include "event_loop.h"
#include "log.h"
#include "optional_args.h"
#include "resources.h"
#include "write_progress.h"

namespace qb {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string unreadable_text(const fs::path& file, std::string_view reason) {
  return fmt::format(
      "Store file {} cannot be read ({}); it is kept as it is and is not overwritten until it is repaired or "
      "removed",
      file.string(), reason);
}

}  // namespace

namespace {

// The values a store file's text holds, or why it holds none.
Result<Json> parse_store_text(const fs::path& file, const std::string& text) {
  // Values nested past the bridge's own limit could not have been written by it, and would overflow the
  // stack when copied or printed.
  auto parsed = parse_json_limited(text);
  if (!parsed.ok()) {
    if (parsed.error() != "not valid JSON") return make_error(unreadable_text(file, parsed.error()));
    // Say where the fault is, in the parser's words.
    try {
      [[maybe_unused]] const Json reparsed = Json::parse(text);
    } catch (const Json::parse_error& e) {
      return make_error(unreadable_text(file, fmt::format("not valid JSON: {}", e.what())));
    }
    return make_error(unreadable_text(file, "not valid JSON"));
  }
  Json values = std::move(parsed).value();
  if (!values.is_object()) return make_error(unreadable_text(file, fmt::format("holds a JSON {}, not an object", values.type_name())));
  return values;
}

}  // namespace

Result<std::optional<Json>> read_store_file(const fs::path& root, const fs::path& relative) {
  const fs::path file = root / relative;
  auto read = read_file_beneath(root, relative);
  if (!read.ok()) return make_error(unreadable_text(file, read.error()));
  if (!read.value()) return std::optional<Json>();
  QB_TRY(values, parse_store_text(file, *read.value()));
  return std::optional<Json>(std::move(values));
}

Result<std::optional<fs::path>> set_aside_unreadable_store_file(const fs::path& root, const fs::path& relative) {
  const fs::path file = root / relative;
  auto read = read_file_beneath(root, relative);
  if (read.ok()) {
    if (!read.value() || parse_store_text(file, *read.value()).ok()) return std::optional<fs::path>();
  } else if (read.error() != kSymbolicLinkText && read.error() != kNotARegularFileText) {
    // A read that failed says nothing about what the file holds.
    return make_error(fmt::format("Store file {} is not set aside: {}", file.string(), read.error()));
  }
  QB_TRY(aside, rename_aside_beneath(root, relative, kUnreadableStoreSuffix));
  fs::path copy = root / aside;
  log::warn("[STORE] Store file {} cannot be read; it is kept as {}", file.string(), copy.string());
  return std::optional<fs::path>(std::move(copy));
}

std::string store_file_text(const Json& values) {
  return values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json merge_store_values(const std::optional<Json>& from_file, const StoreOptions& options) {
  Json values = options.defaults.is_object() ? options.defaults : Json::object();
  if (!from_file || options.create_new) return values;
  for (const auto& [key, value] : from_file->items()) {
    if (options.override_defaults && values.contains(key)) continue;
    values[key] = value;
  }
  return values;
}

StoreWriter::StoreWriter(EventLoop& loop) : loop_(loop), thread_([this] { serve(); }) {}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StoreWriter::run(std::function<Status()> work, std::function<void(Status)> done) {
  ++*outstanding_;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), std::move(done)});
  }
  changed_.notify_all();
}

void StoreWriter::after(std::function<void()> work) {
  if (idle()) return work();
  run([] { return ok_status(); }, [work = std::move(work)](Status) { work(); });
}

bool StoreWriter::finish(std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  const auto held = unfinished();
  if (held == 0) return true;
  log::info("[STORE] Finishing the {} store write(s) the program holds before it ends", held);
  std::unique_lock lock(mutex_);
  auto moved = write_progress::total();
  auto last_progress = Clock::now();
  for (;;) {
    if (changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return queue_.empty() && !running_; })) {
      log::info("[STORE] The store writes the program held are written");
      return true;
    }
    if (auto now_moved = write_progress::total(); now_moved != moved) {
      moved = now_moved;
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= stall) {
      log::error("[STORE] Ending with {} store write(s) unwritten: no progress for {}ms",
                 queue_.size() + (running_ ? 1 : 0), stall.count());
      return false;
    }
  }
}

std::size_t StoreWriter::unfinished() {
  std::lock_guard lock(mutex_);
  return queue_.size() + (running_ ? 1 : 0);
}

namespace {

// A job that throws (copying a large store's values can run out of memory) fails as a write that
// failed, answered to whoever queued it: nothing thrown on this thread may end the program.
Status run_job(const std::function<Status()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return make_error(fmt::format("Failed to save store: {}", e.what()));
  } catch (...) {
    return make_error("Failed to save store: an exception that is not a standard one");
  }
}

}  // namespace

void StoreWriter::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left to write
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    Status outcome = run_job(job.work);
    loop_.post([outstanding = outstanding_, done = std::move(job.done), outcome = std::move(outcome)] {
      --*outstanding;
      done(outcome);
    });
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

Store::Store(fs::path root, fs::path relative, Json values, StoreOptions options)
    : root_(std::move(root)), relative_(std::move(relative)), file_(root_ / relative_), values_(std::move(values)),
      options_(std::move(options)) {
  if (!values_.is_object()) values_ = Json::object();
}

std::pair<Json, bool> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return {nullptr, false};
  return {*it, true};
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return values_.erase(key) > 0;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  values_ = Json::object();
}

void Store::reset() {
  std::lock_guard lock(mutex_);
  values_ = options_.defaults.is_object() ? options_.defaults : Json::object();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, _] : values_.items()) keys.push_back(key);
  return keys;
}

Json Store::values() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& [_, value] : values_.items()) list.push_back(value);
  return list;
}

Json Store::entries() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& [key, value] : values_.items()) list.push_back(Json::array({key, value}));
  return list;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

Status Store::write(const Json& values) const {
  Status written = write_file_atomically_beneath(root_, relative_, store_file_text(values));
  if (!written.ok()) return make_error(fmt::format("Failed to save store: {}", written.error()));
  return ok_status();
}

void Store::save_later(StoreWriter& writer, std::function<void(Status)> done) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(done));
  if (waiting_.size() > 1) return;  // the write queued already will hold this change too
  auto batch = std::make_shared<std::vector<std::function<void(Status)>>>();
  writer.run(
      [self = shared_from_this(), batch]() -> Status {
        Json values;
        {
          // Only the copy holds the lock: the main thread reads and changes the values meanwhile.
          std::lock_guard lock(self->mutex_);
          *batch = std::move(self->waiting_);
          self->waiting_.clear();
          if (self->unreadable_) return make_error(*self->unreadable_);
          values = self->values_;
        }
        return self->write(values);
      },
      [batch](const Status& outcome) {
        for (auto& done : *batch) done(outcome);
      });
}

Status Store::reload() {
  auto from_file = read_store_file(root_, relative_);
  std::lock_guard lock(mutex_);
  if (!from_file.ok()) {
    unreadable_ = from_file.error();
    return make_error(from_file.error());
  }
  StoreOptions reading = options_;
  reading.create_new = false;
  values_ = merge_store_values(from_file.value(), reading);
  unreadable_.reset();
  return ok_status();
}

std::optional<std::string> Store::unreadable() const {
  std::lock_guard lock(mutex_);
  return unreadable_;
}

void Store::replace(Json values) {
  std::lock_guard lock(mutex_);
  values_ = values.is_object() ? std::move(values) : Json::object();
  unreadable_.reset();
}

Result<fs::path> StoreService::resolve(std::string_view path) const {
  fs::path relative = fs::path(path).lexically_normal();
  bool inside = !path.empty() && path.find('\0') == std::string_view::npos && relative.is_relative() &&
                !relative.empty() && relative.has_filename();
  if (inside) {
    auto first = *relative.begin();
    inside = first != ".." && first != ".";
  }
  if (!inside)
    return make_error(fmt::format("store path must name a file inside the application's data folder: {}", path));
  // A save writes a temporary file beside the store's own, whose name is longer: refuse what could be
  // loaded but never saved.
  bool fits = relative.filename().string().size() <= kMaxAtomicFileName;
  for (const auto& part : relative) fits = fits && part.string().size() <= 255;
  if (!fits)
    return make_error(fmt::format(
        "store path names a file the file system cannot save (at most {} bytes in its name): {}", kMaxAtomicFileName, path));
  return relative;
}

namespace {

Result<StoreOptions> read_store_options(const Invocation& call) {
  QB_TRY(options, arg_object(call, "options"));
  const Invocation& given = options;
  StoreOptions read;
  if (arg_given(given, "defaults")) {
    const Json& defaults = given.args.at("defaults");
    if (!defaults.is_object())
      return make_error(invalid_args_text(call.command, "defaults", "invalid type, expected a map"));
    read.defaults = defaults;
  }
  QB_TRY(override_defaults, arg_optional_bool(given, "overrideDefaults"));
  read.override_defaults = override_defaults.value_or(false);
  QB_TRY(create_new, arg_optional_bool(given, "createNew"));
  read.create_new = create_new.value_or(false);
  // autoSave: false, true, or a delay in milliseconds; any delay saves at once.
  if (arg_given(given, "autoSave")) {
    const Json& auto_save = given.args.at("autoSave");
    if (auto_save.is_boolean()) read.auto_save = auto_save.get<bool>();
    else if (auto_save.is_number_unsigned() || (auto_save.is_number_integer() && auto_save.get<std::int64_t>() >= 0))
      read.auto_save = true;
    else
      return make_error(invalid_args_text(call.command, "autoSave", "expected a boolean or a number of milliseconds"));
  }
  return read;
}

// The order of the store's commands. A command that reads or renames a store file waits for the
// writes queued before it, so that it finds the file those writes left; while one waits, every store
// command after it waits its turn behind it, so that none overtakes it. A command that touches only
// the values in memory runs at once when nobody waits. Main thread only.
class StoreCommandOrder {
 public:
  enum class Touches { Memory, File };
  using Body = std::function<void(const Invocation&, const Reply&)>;

  explicit StoreCommandOrder(std::shared_ptr<StoreWriter> writer) : writer_(std::move(writer)) {}

  void run(Touches touches, Body body, const Invocation& call, Reply reply) {
    if (waiting_ == 0 && (touches == Touches::Memory || writer_->idle())) return body(call, reply);
    ++waiting_;
    writer_->after([this, body = std::move(body), call, reply = std::move(reply)] {
      --waiting_;
      body(call, reply);
    });
  }

 private:
  std::shared_ptr<StoreWriter> writer_;
  std::size_t waiting_ = 0;
};

// Stores loaded by this run, one per file, each held by the page through a resource id.
class StorePlugin {
 public:
  StorePlugin(StoreService service, std::shared_ptr<ResourceTable> resources, std::shared_ptr<StoreWriter> writer)
      : service_(std::move(service)), resources_(std::move(resources)), writer_(writer), order_(std::move(writer)) {}

  ResourceTable& resources() { return *resources_; }
  StoreWriter& writer() { return *writer_; }
  StoreCommandOrder& order() { return order_; }

  Result<ResourceTable::Rid> load(const std::string& path, const StoreOptions& options) {
    QB_TRY(relative, service_.resolve(path));
    const fs::path& root = service_.folder();
    std::lock_guard lock(mutex_);
    if (auto loaded = loaded_store(root / relative)) {
      auto& [rid, store] = *loaded;
      if (!store->unreadable() && !options.create_new) return rid;
      auto from_file = read_store_file(root, relative);
      if (!from_file.ok()) return refused(path, from_file.error());
      store->replace(merge_store_values(from_file.value(), options));
      return rid;
    }
    auto from_file = read_store_file(root, relative);
    if (!from_file.ok()) return refused(path, from_file.error());
    auto store =
        std::make_shared<Store>(root, relative, merge_store_values(from_file.value(), options), options);
    ResourceTable::Rid rid = resources_->add(store);
    rids_[root / relative] = rid;
    return rid;
  }

  Result<std::optional<fs::path>> set_aside(const std::string& path) {
    QB_TRY(relative, service_.resolve(path));
    std::lock_guard lock(mutex_);
    return set_aside_unreadable_store_file(service_.folder(), relative);
  }

  Result<std::optional<ResourceTable::Rid>> find(const std::string& path) {
    QB_TRY(relative, service_.resolve(path));
    std::lock_guard lock(mutex_);
    if (auto loaded = loaded_store(service_.folder() / relative)) return std::optional<ResourceTable::Rid>(loaded->first);
    return std::optional<ResourceTable::Rid>();
  }

  Result<std::shared_ptr<Store>> store(const Invocation& call) {
    QB_TRY(rid, arg_rid(call));
    return resources_->get<Store>(rid);
  }

  // A change answers at once, or with auto-save once a write that holds it is on disk: `answer` is
  // what a successful save answers.
  void answer_change(Store& store, Answer answer, const Reply& reply) {
    if (!store.auto_saves()) return reply(std::move(answer));
    store.save_later(*writer_, [answer = std::move(answer), reply](const Status& saved) {
      reply(saved.ok() ? answer : Answer::fail(saved.error()));
    });
  }

 private:
  std::optional<std::pair<ResourceTable::Rid, std::shared_ptr<Store>>> loaded_store(const fs::path& file) {
    auto it = rids_.find(file);
    if (it == rids_.end()) return std::nullopt;
    auto store = resources_->get<Store>(it->second);
    if (!store.ok()) {  // the page closed it
      rids_.erase(it);
      return std::nullopt;
    }
    return std::make_pair(it->second, store.value());
  }

  Error refused(const std::string& path, const std::string& reason) {
    log::error("[STORE] Failed to load store {}: {}", path, reason);
    return make_error(fmt::format("Failed to load store {}: {}", path, reason));
  }

  StoreService service_;
  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<StoreWriter> writer_;
  StoreCommandOrder order_;
  std::mutex mutex_;
  std::map<fs::path, ResourceTable::Rid> rids_;
};

// The kinds of body in the table: one that answers from a path, one that answers from a loaded store
// (named by its rid), one that changes a loaded store (answered as a change is), and one that replies
// itself.
struct OnPlugin {
  Answer (*body)(StorePlugin&, const Invocation&);
};
struct OnStore {
  Answer (*body)(Store&, const Invocation&);
};
struct ChangesStore {
  Result<Answer> (*body)(Store&, const Invocation&);
};
struct Starts {
  void (*body)(StorePlugin&, const Invocation&, const Reply&);
};

struct StoreCommand {
  std::string_view name;
  StoreCommandOrder::Touches touches;
  std::variant<OnPlugin, OnStore, ChangesStore, Starts> body;
};

void run_store_command(StorePlugin& plugin, const StoreCommand& command, const Invocation& call, const Reply& reply) {
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, OnPlugin>) {
          reply(kind.body(plugin, call));
        } else if constexpr (std::is_same_v<Kind, Starts>) {
          kind.body(plugin, call, reply);
        } else {
          auto store = plugin.store(call);
          if (!store.ok()) return reply(Answer::fail(store.error()));
          if constexpr (std::is_same_v<Kind, OnStore>) {
            reply(kind.body(*store.value(), call));
          } else {
            Result<Answer> answer = kind.body(*store.value(), call);
            if (!answer.ok()) return reply(Answer::fail(answer.error()));
            plugin.answer_change(*store.value(), std::move(answer).value(), reply);
          }
        }
      },
      command.body);
}

Answer load(StorePlugin& plugin, const Invocation& call) {
  QB_TRY(path, arg_string(call, "path"));
  QB_TRY(options, read_store_options(call));
  QB_TRY(rid, plugin.load(path, options));
  return Answer::json(rid);
}

Answer set_aside(StorePlugin& plugin, const Invocation& call) {
  QB_TRY(path, arg_string(call, "path"));
  QB_TRY(copy, plugin.set_aside(path));
  return copy ? Answer::json(copy->string()) : Answer::json(nullptr);
}

Answer get_store(StorePlugin& plugin, const Invocation& call) {
  QB_TRY(path, arg_string(call, "path"));
  QB_TRY(rid, plugin.find(path));
  return rid ? Answer::json(*rid) : Answer::json(nullptr);
}

Answer get(Store& store, const Invocation& call) {
  QB_TRY(key, arg_string(call, "key"));
  auto [value, exists] = store.get(key);
  return Answer::json(Json::array({value, exists}));
}

// A long text comes as a text the page sent in pieces, so that neither side escapes or parses tens of
// megabytes as JSON. That text is taken first, so that it is released whatever the outcome.
void set(StorePlugin& plugin, const Invocation& call, const Reply& reply) {
  auto take_and_set = [&]() -> Result<std::shared_ptr<Store>> {
    std::optional<Json> text;
    if (!call.args.contains("value") && call.args.contains("text")) {
      QB_TRY(rid, arg_rid(call, "text"));
      QB_TRY(draft, plugin.resources().get<TextResource>(rid));
      (void)plugin.resources().close(rid);
      text = Json(draft->take());
    }
    QB_TRY(store, plugin.store(call));
    QB_TRY(key, arg_string(call, "key"));
    if (text) store->set(key, std::move(*text));
    else if (!call.args.contains("value")) return make_error(missing_key_text(call.command, "value"));
    else store->set(key, call.args.at("value"));
    return store;
  };
  auto store = take_and_set();
  if (!store.ok()) return reply(Answer::fail(store.error()));
  plugin.answer_change(*store.value(), Answer::json(nullptr), reply);
}

Answer has(Store& store, const Invocation& call) {
  QB_TRY(key, arg_string(call, "key"));
  return Answer::json(store.has(key));
}

Result<Answer> remove(Store& store, const Invocation& call) {
  QB_TRY(key, arg_string(call, "key"));
  return Answer::json(store.remove(key));
}

Result<Answer> clear(Store& store, const Invocation&) {
  store.clear();
  return Answer::json(nullptr);
}

Result<Answer> reset(Store& store, const Invocation&) {
  store.reset();
  return Answer::json(nullptr);
}

Answer keys(Store& store, const Invocation&) { return Answer::json(store.keys()); }
Answer values(Store& store, const Invocation&) { return Answer::json(store.values()); }
Answer entries(Store& store, const Invocation&) { return Answer::json(store.entries()); }
Answer length(Store& store, const Invocation&) { return Answer::json(store.length()); }

Answer reload(Store& store, const Invocation&) {
  Status reloaded = store.reload();
  if (!reloaded.ok()) log::error("[STORE] Failed to reload store: {}", reloaded.error());
  return Answer::from(reloaded);
}

void save(StorePlugin& plugin, const Invocation& call, const Reply& reply) {
  auto store = plugin.store(call);
  if (!store.ok()) return reply(Answer::fail(store.error()));
  store.value()->save_later(plugin.writer(), [reply](const Status& saved) {
    if (!saved.ok()) log::error("[STORE] {}", saved.error());
    reply(Answer::from(saved));
  });
}

using enum StoreCommandOrder::Touches;

// The store's commands, and whether each reads or renames the file (so waits for the writes queued
// before it) or touches only the values in memory.
const StoreCommand kStoreCommands[] = {
    {"plugin:store|load", File, OnPlugin{load}},
    {"plugin:store|set_aside", File, OnPlugin{set_aside}},
    {"plugin:store|get_store", Memory, OnPlugin{get_store}},
    {"plugin:store|get", Memory, OnStore{get}},
    {"plugin:store|set", Memory, Starts{set}},
    {"plugin:store|has", Memory, OnStore{has}},
    {"plugin:store|delete", Memory, ChangesStore{remove}},
    {"plugin:store|clear", Memory, ChangesStore{clear}},
    {"plugin:store|reset", Memory, ChangesStore{reset}},
    {"plugin:store|keys", Memory, OnStore{keys}},
    {"plugin:store|values", Memory, OnStore{values}},
    {"plugin:store|entries", Memory, OnStore{entries}},
    {"plugin:store|length", Memory, OnStore{length}},
    {"plugin:store|reload", File, OnStore{reload}},
    {"plugin:store|save", Memory, Starts{save}},
};

}  // namespace

void attach_store_plugin(App& app) {
  auto writer = std::make_shared<StoreWriter>(app.loop());
  app.manage(writer);
  ending::before_abrupt_end([weak = std::weak_ptr<StoreWriter>(writer)] {
    if (auto held = weak.lock()) held->finish();
  });
  auto plugin = std::make_shared<StorePlugin>(StoreService(app.paths().data), ResourceTable::of(app), writer);
  for (const StoreCommand& command : kStoreCommands) {
    app.bridge().register_command(std::string(command.name), [plugin, &command](const Invocation& call, Reply reply) {
      // The queued body holds the plugin, and so the order it waits in.
      plugin->order().run(
          command.touches,
          [plugin, &command](const Invocation& queued, const Reply& answer) {
            run_store_command(*plugin, command, queued, answer);
          },
          call, std::move(reply));
    });
  }
}

}  // namespace qb
