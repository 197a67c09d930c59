#include "storage/store_files.h"

#include <fmt/format.h>

#include "storage/atomic_file.h"
#include "bridge/bridge.h"
#include "ground/log.h"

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

}  // namespace qb
