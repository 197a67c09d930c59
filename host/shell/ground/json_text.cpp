#include "ground/json_text.h"

#include <algorithm>
#include <string_view>

namespace qb {
namespace {

using Json = nlohmann::json;

// A block at a time without an early exit inside it, in a loop the compiler vectorises.
__attribute__((optimize("tree-vectorize"))) bool needs_no_escape(std::string_view text) {
  constexpr std::size_t kBlock = 4096;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    const std::size_t end = std::min(text.size(), at + kBlock);
    unsigned char escaped = 0;
    for (std::size_t i = at; i < end; ++i) {
      const unsigned char byte = bytes[i];
      escaped |= static_cast<unsigned char>((byte < 0x20) | (byte >= 0x7f) | (byte == '"') | (byte == '\\'));
    }
    if (escaped) return false;
  }
  return true;
}

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void put_string(std::string& out, const std::string& text) {
  if (!needs_no_escape(text)) {
    out += dumped(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void put(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        put_string(out, it.key());
        out += ':';
        put(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        put(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      put_string(out, value.get_ref<const std::string&>());
      return;
    default:
      out += dumped(value);
  }
}

}  // namespace

std::string json_text(const Json& value) {
  std::string out;
  put(out, value);
  return out;
}

}  // namespace qb
