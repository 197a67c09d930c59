#pragma once
// The window shell's resource table: objects the page holds by a number (rid), such as the image read
// from the clipboard, until it releases them with "plugin:resources|close". Safe from any thread.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "result.h"

namespace qb {

class App;
struct Invocation;

class ResourceTable {
 public:
  using Rid = std::uint32_t;

  // The application's one table, made on first use.
  static std::shared_ptr<ResourceTable> of(App& app);

  template <class T>
  Rid add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    Rid rid = next_++;
    objects_.emplace(rid, std::any(std::shared_ptr<T>(std::move(object))));
    return rid;
  }

  // Fails with "resource id <rid> is invalid" for a number that holds nothing, or something else.
  template <class T>
  Result<std::shared_ptr<T>> get(Rid rid) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(rid);
    if (it != objects_.end()) {
      if (auto* object = std::any_cast<std::shared_ptr<T>>(&it->second)) return *object;
    }
    return make_error(invalid_rid_text(rid));
  }

  Status close(Rid rid);
  std::size_t size() const;

  static std::string invalid_rid_text(std::uint64_t rid);

 private:
  mutable std::mutex mutex_;
  Rid next_ = 1;
  std::map<Rid, std::any> objects_;
};

// A text the page sends in pieces ("append_text_piece"), held by a resource id until a command takes it:
// too long to travel as one JSON argument.
struct TextDraft {
  std::string utf8;
};

// Reads a resource id, the argument `rid` unless another is named, with the bridge's invalid-arguments
// texts.
Result<ResourceTable::Rid> arg_rid(const Invocation& call, const char* key = "rid");

// Registers "plugin:resources|close".
void attach_resources_plugin(App& app);

}  // namespace qb
