#include "bridge/bridge.h"

#include <atomic>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "ground/log.h"
#include "bridge/percent_decoding.h"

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

void CommandBridge::dispatch(const Invocation& call, Reply reply) const {
  static constexpr std::string_view kPlugin = "plugin:";
  const bool platform = call.command.rfind(kPlugin, 0) == 0;
  // Host commands are never checked.
  if (platform && (!acl_ || !acl_->allows(call.command, call.window, call.origin))) {
    reply(Answer::fail(not_allowed_text(call.command)));
    return;
  }
  auto it = commands_.find(call.command);
  if (it == commands_.end()) {
    // A granted platform command may have no service on this platform yet.
    reply(Answer::fail(platform ? fmt::format("Command {} is not available on this platform", call.command)
                                : not_found_text(call.command)));
    return;
  }
  // The page's request is answered, and released, once: a body that replies and then throws, or
  // replies twice, has its later answers logged and dropped.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply once = [answered, reply = std::move(reply), command = call.command](Answer answer) {
    if (answered->exchange(true)) {
      log::error("[BRIDGE] Command {} answered again; the later answer is dropped", command);
      return;
    }
    reply(std::move(answer));
  };
  // Nothing a body throws may leave through the toolkit's callback.
  try {
    it->second(call, once);
  } catch (const std::exception& e) {
    once(Answer::fail(e.what()));
  } catch (...) {
    once(Answer::fail(fmt::format("Command {} failed: it threw something that is not an exception", call.command)));
  }
}

namespace {

constexpr const char* kNotPageCall = "Refused: not a call of the application's page";

std::string random_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", random());
  return token;
}

}  // namespace

std::string CommandBridge::begin_page() {
  current_page_ = random_token();
  page_id_taken_ = false;
  sequence_ = Sequence{};
  return current_page_;
}

std::optional<std::string> CommandBridge::take_page_id() {
  if (current_page_.empty() || page_id_taken_) return std::nullopt;
  page_id_taken_ = true;
  return current_page_;
}

void CommandBridge::dispatch_in_order(const std::string& page_instance, std::uint64_t seq, Invocation call,
                                      Reply reply) {
  enqueue(page_instance, seq, Pending{std::move(call), std::move(reply), std::nullopt});
}

void CommandBridge::enqueue(const std::string& page_instance, std::uint64_t seq, Pending pending) {
  auto run = [this](Pending& p) {
    if (p.refused) p.reply(std::move(*p.refused));
    else dispatch(p.call, std::move(p.reply));
  };
  if (current_page_.empty() || page_instance != current_page_) {
    pending.reply(Answer::fail(kNotPageCall));
    return;
  }
  if (seq < sequence_.next || sequence_.waiting.count(seq)) {  // a repeated number: run it rather than lose it
    run(pending);
    return;
  }
  sequence_.waiting.emplace(seq, std::move(pending));
  while (!sequence_.waiting.empty() && sequence_.waiting.begin()->first == sequence_.next) {
    auto node = sequence_.waiting.extract(sequence_.waiting.begin());
    ++sequence_.next;
    run(node.mapped());
  }
}

std::optional<std::uint64_t> decimal_number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

namespace {

const std::string* header(const BridgeRequest& request, const char* name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? nullptr : &it->second;
}

// The command's name from the request path. A name that does not decode keeps its encoded form, so that
// it can match no command; a platform command's prefix still marks it as one.
std::string command_name(const std::string& path) {
  std::string_view encoded = path;
  if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  if (auto decoded = percent_decode_utf8(encoded)) return *decoded;
  std::string raw(encoded);
  if (raw.size() >= 9 && (raw.compare(0, 9, "plugin%3A") == 0 || raw.compare(0, 9, "plugin%3a") == 0))
    raw.replace(0, 9, "plugin:");
  return raw;
}

}  // namespace

void CommandBridge::receive(BridgeRequest request, Reply reply) {
  const std::string* page = header(request, "x-quillbox-page");
  const std::string* seq_text = header(request, "x-quillbox-seq");
  std::optional<std::uint64_t> seq = seq_text ? decimal_number(*seq_text) : std::nullopt;
  // Markup (a stylesheet, an image, a media element) can reach the scheme too, but only with GET and
  // without headers of its own: such requests run nothing.
  if (request.method != "POST" || !page || page->empty() || !seq) {
    reply(Answer::fail(kNotPageCall));
    return;
  }

  Pending pending;
  pending.reply = std::move(reply);
  Invocation& call = pending.call;
  call.command = command_name(request.path);
  call.window = std::move(request.window);
  call.origin = std::move(request.origin);
  const std::string* content_type = header(request, "content-type");
  if (content_type && content_type->rfind("application/octet-stream", 0) == 0) {
    call.raw = true;
    call.body = std::move(request.body);
  } else if (!request.body.empty()) {
    auto args = parse_json_limited(request.body);
    if (!args.ok()) {
      pending.refused = Answer::fail(fmt::format("invalid args for command `{}`: {}", call.command, args.error()));
    } else if (!args.value().is_object()) {
      pending.refused = Answer::fail(fmt::format("invalid args for command `{}`: not a JSON object", call.command));
    } else {
      call.args = std::move(args).value();
    }
  }
  std::string page_instance = *page;
  call.headers = std::move(request.headers);
  enqueue(page_instance, *seq, std::move(pending));
}

Result<Json> parse_json_limited(std::string_view text, std::size_t max_depth) {
  // The parser itself does not recurse, but copying, printing and freeing a value do: measure the
  // nesting first, outside strings.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return make_error(fmt::format("nested deeper than {} levels", max_depth));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return make_error("not valid JSON");
  return value;
}

std::string AnswerHandoff::hold(const std::string& page_instance, std::string text) {
  std::string token = random_token();
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.page != page_instance) it = held_.erase(it);
    else ++it;
  }
  held_[token] = Held{page_instance, std::move(text)};
  return token;
}

std::optional<std::string> AnswerHandoff::take(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(token);
  if (it == held_.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

void AnswerHandoff::drop_all() {
  std::lock_guard lock(mutex_);
  held_.clear();
}

std::size_t AnswerHandoff::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace qb
