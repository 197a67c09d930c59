#include "commands/resources.h"

#include <limits>

#include <fmt/format.h>

#include "app/app.h"

namespace qb {

std::shared_ptr<ResourceTable> ResourceTable::of(App& app) { return app.shared_state<ResourceTable>(); }

Status ResourceTable::close(Rid rid) {
  std::any released;  // destroyed outside the lock: releasing an object may take time
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(rid);
    if (it == objects_.end()) return make_error(invalid_rid_text(rid));
    released = std::move(it->second);
    objects_.erase(it);
  }
  return ok_status();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

std::string ResourceTable::invalid_rid_text(std::uint64_t rid) { return fmt::format("resource id {} is invalid", rid); }

const std::string& TextResource::utf8() const {
  static const std::string kEmpty;
  return text_ ? *text_ : kEmpty;
}

void TextResource::append(std::string_view piece) {
  if (!own_) {
    own_ = std::make_shared<std::string>(utf8());
    text_ = own_;
  }
  own_->append(piece);
}

std::string TextResource::take() { return own_ ? std::move(*own_) : utf8(); }

Result<std::optional<ResourceTable::Rid>> arg_optional_rid(const Invocation& call, const char* key) {
  std::optional<std::uint64_t> rid;
  if (call.raw) {
    auto it = call.headers.find(key);
    if (it != call.headers.end()) {
      rid = decimal_number(it->second);
      if (!rid) return make_error(invalid_args_text(call.command, key, "expected a resource id"));
    }
  } else if (call.args.is_object() && call.args.contains(key)) {
    QB_TRY(number, arg_u64(call, key));
    rid = number;
  }
  if (!rid) return std::optional<ResourceTable::Rid>();
  if (*rid > std::numeric_limits<ResourceTable::Rid>::max()) return make_error(ResourceTable::invalid_rid_text(*rid));
  return std::optional<ResourceTable::Rid>(static_cast<ResourceTable::Rid>(*rid));
}

Result<ResourceTable::Rid> arg_rid(const Invocation& call, const char* key) {
  QB_TRY(rid, arg_optional_rid(call, key));
  if (!rid) return make_error(missing_key_text(call.command, key));
  return *rid;
}

void attach_resources_plugin(App& app) {
  auto table = ResourceTable::of(app);
  app.bridge().register_sync("plugin:resources|close", [table](const Invocation& call) -> Answer {
    QB_TRY(rid, arg_rid(call));
    return Answer::from(table->close(rid));
  });
}

}  // namespace qb
