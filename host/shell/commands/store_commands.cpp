#include "commands/store_commands.h"

#include <map>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "app/app.h"
#include "ground/ending.h"
#include "ground/log.h"
#include "bridge/optional_args.h"
#include "commands/resources.h"
#include "storage/store.h"

namespace qb {
namespace fs = std::filesystem;
using Json = nlohmann::json;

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
