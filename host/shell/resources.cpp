#include "resources.h"

#include <limits>

#include <fmt/format.h>

#include "app.h"

namespace qb {

std::shared_ptr<ResourceTable> ResourceTable::of(App& app) {
  // The first table registered stays, so callers racing here all get the same one.
  app.manage(std::make_shared<ResourceTable>());
  return app.state<ResourceTable>();
}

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

Result<ResourceTable::Rid> arg_rid(const Invocation& call, const char* key) {
  QB_TRY(rid, arg_u64(call, key));
  if (rid > std::numeric_limits<ResourceTable::Rid>::max())
    return make_error(ResourceTable::invalid_rid_text(rid));
  return static_cast<ResourceTable::Rid>(rid);
}

void attach_resources_plugin(App& app) {
  auto table = ResourceTable::of(app);
  app.bridge().register_sync("plugin:resources|close", [table](const Invocation& call) -> Answer {
    QB_TRY(rid, arg_rid(call));
    return Answer::from(table->close(rid));
  });
}

}  // namespace qb
