#pragma once
// Optional arguments of platform commands, read with the bridge's invalid-arguments texts: an absent
// key and a JSON null both mean "not given".

#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "ground/result.h"

namespace qb {

inline bool arg_given(const Invocation& call, const char* key) {
  if (!call.args.is_object()) return false;
  auto it = call.args.find(key);
  return it != call.args.end() && !it->is_null();
}

inline Result<std::optional<std::string>> arg_optional_string(const Invocation& call, const char* key) {
  if (!arg_given(call, key)) return std::optional<std::string>();
  QB_TRY(value, arg_string(call, key));
  return std::optional<std::string>(std::move(value));
}

inline Result<std::optional<bool>> arg_optional_bool(const Invocation& call, const char* key) {
  if (!arg_given(call, key)) return std::optional<bool>();
  QB_TRY(value, arg_bool(call, key));
  return std::optional<bool>(value);
}

// A nested object read as the arguments of the same command, so that its members get the same texts.
// Absent or null answers an empty object.
inline Result<Invocation> arg_object(const Invocation& call, const char* key) {
  Invocation nested;
  nested.command = call.command;
  nested.window = call.window;
  nested.origin = call.origin;
  if (!arg_given(call, key)) return nested;
  const Json& value = call.args.at(key);
  if (!value.is_object())
    return make_error(invalid_args_text(call.command, key, "invalid type, expected a map"));
  nested.args = value;
  return nested;
}

}  // namespace qb
