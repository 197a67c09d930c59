#include "bridge.h"

#include <cmath>

#include <fmt/format.h>

namespace qb {

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return invalid_args_text(command, key, fmt::format("command {} missing required key {}", command, key));
}

namespace {

// The shortest digits that read back as the number, in plain decimal notation with at least one
// decimal place: 1500.5, 1500.0, 100000000000000000000.0, 0.0000001.
std::string float_text(double d) {
  if (!std::isfinite(d)) return fmt::format("{}", d);
  std::string shortest = fmt::format("{}", d);
  auto e = shortest.find_first_of("eE");
  if (e == std::string::npos) return shortest.find('.') == std::string::npos ? shortest + ".0" : shortest;
  int exponent = std::stoi(shortest.substr(e + 1));
  std::string mantissa = shortest.substr(0, e);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  auto dot = mantissa.find('.');
  int int_digits = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot);
  std::string digits = mantissa;
  if (dot != std::string::npos) digits.erase(dot, 1);
  int point = int_digits + exponent;  // position of the decimal point within digits
  std::string out;
  if (point <= 0) out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  else if (point >= static_cast<int>(digits.size())) out = digits + std::string(point - digits.size(), '0') + ".0";
  else out = digits.substr(0, point) + "." + digits.substr(point);
  return negative ? "-" + out : out;
}

// The reader's reason for a value of the wrong kind, worded after the value it found.
std::string unexpected(const Json& v, std::string_view expected) {
  switch (v.type()) {
    case Json::value_t::null: return fmt::format("invalid type: null, expected {}", expected);
    case Json::value_t::boolean:
      return fmt::format("invalid type: boolean `{}`, expected {}", v.get<bool>(), expected);
    case Json::value_t::string:
      return fmt::format("invalid type: string {}, expected {}", v.dump(), expected);
    case Json::value_t::number_integer:
      return fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), expected);
    case Json::value_t::number_unsigned:
      return fmt::format("invalid value: integer `{}`, expected {}", v.get<std::uint64_t>(), expected);
    case Json::value_t::number_float:
      return fmt::format("invalid type: floating point `{}`, expected {}", float_text(v.get<double>()), expected);
    case Json::value_t::array: return fmt::format("invalid type: sequence, expected {}", expected);
    case Json::value_t::object: return fmt::format("invalid type: map, expected {}", expected);
    default: return fmt::format("invalid type, expected {}", expected);
  }
}

const Json* find_arg(const Invocation& call, const char* key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> arg_string(const Invocation& call, const char* key) {
  const Json* v = find_arg(call, key);
  if (!v) return make_error(missing_key_text(call.command, key));
  if (!v->is_string()) return make_error(invalid_args_text(call.command, key, unexpected(*v, "a string")));
  return v->get<std::string>();
}

Result<std::uint64_t> arg_u64(const Invocation& call, const char* key) {
  const Json* v = find_arg(call, key);
  if (!v) return make_error(missing_key_text(call.command, key));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return make_error(invalid_args_text(call.command, key, unexpected(*v, "u64")));
}

Result<bool> arg_bool(const Invocation& call, const char* key) {
  const Json* v = find_arg(call, key);
  if (!v) return make_error(missing_key_text(call.command, key));
  if (!v->is_boolean()) return make_error(invalid_args_text(call.command, key, unexpected(*v, "a boolean")));
  return v->get<bool>();
}

CommandBridge::CommandBridge(std::string own_origin) : own_origin_(std::move(own_origin)) {}

void CommandBridge::register_command(std::string key, CommandHandler handler) {
  commands_[std::move(key)] = std::move(handler);
}

void CommandBridge::register_sync(std::string key, std::function<Answer(const Invocation&)> body) {
  register_command(std::move(key), [body = std::move(body)](const Invocation& call, Reply reply) { reply(body(call)); });
}

std::vector<std::string> CommandBridge::command_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, _] : commands_) keys.push_back(key);
  return keys;
}

void CommandBridge::dispatch(const Invocation& call, Reply reply) const {
  static constexpr std::string_view kPlugin = "plugin:";
  if (call.command.rfind(kPlugin, 0) != 0) {
    std::optional<Answer> answer;
    if (host_commands_) answer = host_commands_(call);
    reply(answer ? std::move(*answer) : Answer::fail(not_found_text(call.command)));
    return;
  }
  if (!acl_ || !acl_->allows(call.command, call.window, call.origin)) {
    reply(Answer::fail(not_allowed_text(call.command)));
    return;
  }
  auto it = commands_.find(call.command);
  if (it == commands_.end()) {
    // Granted, but no service serves it on this platform yet.
    reply(Answer::fail(fmt::format("Command {} is not available on this platform", call.command)));
    return;
  }
  try {
    it->second(call, reply);
  } catch (const std::exception& e) {
    reply(Answer::fail(e.what()));
  }
}

void CommandBridge::dispatch_in_order(const std::string& page_instance, std::uint64_t seq, Invocation call,
                                      Reply reply) {
  if (page_instance != current_page_) {
    current_page_ = page_instance;
    sequence_ = Sequence{};
  }
  if (seq < sequence_.next) {  // a repeated number: run it rather than lose the call
    dispatch(call, std::move(reply));
    return;
  }
  sequence_.waiting.emplace(seq, Pending{std::move(call), std::move(reply)});
  while (!sequence_.waiting.empty() && sequence_.waiting.begin()->first == sequence_.next) {
    auto node = sequence_.waiting.extract(sequence_.waiting.begin());
    ++sequence_.next;
    dispatch(node.mapped().call, std::move(node.mapped().reply));
  }
}

}  // namespace qb
