#pragma once
// The window shell's resource table: objects the page holds by a number (rid), such as the image read
// from the clipboard, until it releases them with "plugin:resources|close". Safe from any thread.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ground/result.h"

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

// A text too long for one answer or one JSON argument, held by a resource id while it crosses the
// bridge in pieces: a clipboard text the page reads ("read_clipboard_text", "read_text_piece"), or one
// the page writes ("append_text_piece") until a command takes it ("write_clipboard_text",
// "plugin:store|set"). A text read stays shared with the clipboard's memo, never copied; the first
// append to it makes this resource's own copy. Main thread only.
class TextResource {
 public:
  TextResource() = default;
  explicit TextResource(std::shared_ptr<const std::string> utf8) : text_(std::move(utf8)) {}

  const std::string& utf8() const;
  void append(std::string_view piece);
  // The whole text for a command that keeps it, moved out when it is this resource's own: the
  // resource is closed next.
  std::string take();

 private:
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<std::string> own_;  // once written to; text_ then shows it
};

// Reads a resource id, the argument `rid` unless another is named, with the bridge's invalid-arguments
// texts: from the JSON arguments, or, for a call whose body is raw, from the header of that name
// (decimal digits).
Result<ResourceTable::Rid> arg_rid(const Invocation& call, const char* key = "rid");
// The same for an id that may be absent: nullopt then.
Result<std::optional<ResourceTable::Rid>> arg_optional_rid(const Invocation& call, const char* key = "rid");

// Registers "plugin:resources|close".
void attach_resources_plugin(App& app);

}  // namespace qb
