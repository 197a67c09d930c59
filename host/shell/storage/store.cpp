#include "storage/store.h"

#include <fmt/format.h>

#include "storage/atomic_file.h"

namespace qb {
namespace fs = std::filesystem;
using Json = nlohmann::json;

Json merge_store_values(const std::optional<Json>& from_file, const StoreOptions& options) {
  Json values = options.defaults.is_object() ? options.defaults : Json::object();
  if (!from_file || options.create_new) return values;
  for (const auto& [key, value] : from_file->items()) {
    if (options.override_defaults && values.contains(key)) continue;
    values[key] = value;
  }
  return values;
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

}  // namespace qb
