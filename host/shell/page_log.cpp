#include "page_log.h"

#include <vector>

#include <fmt/format.h>

#include "app.h"
#include "optional_args.h"

namespace qb {
namespace {

struct PageLine {
  log::Level level;
  std::string target;
  std::string message;
};

// One line's {level, message, location?}, with the command's own argument texts.
Result<PageLine> read_line(const Invocation& call) {
  auto number = arg_u64(call, "level");
  if (!number.ok()) return make_error(number.error());
  auto level = page_log_level(number.value());
  if (!level)
    return make_error(invalid_args_text(
        call.command, "level",
        fmt::format("invalid value: integer `{}`, expected 1 (trace), 2 (debug), 3 (info), 4 (warn) or 5 (error)",
                    number.value())));
  auto message = arg_string(call, "message");
  if (!message.ok()) return make_error(message.error());
  auto location = arg_optional_string(call, "location");
  if (!location.ok()) return make_error(location.error());
  std::string target = kPageLogTarget;
  if (location.value() && !location.value()->empty()) target += ":" + *location.value();
  return PageLine{*level, std::move(target), std::move(message).value()};
}

void write_line(const PageLine& line) {
  if (log::enabled(line.level)) log::write(line.level, line.target, line.message);
}

}  // namespace

std::optional<log::Level> page_log_level(std::uint64_t number) {
  switch (number) {
    case 1: return log::Level::Trace;
    case 2: return log::Level::Debug;
    case 3: return log::Level::Info;
    case 4: return log::Level::Warn;
    case 5: return log::Level::Error;
    default: return std::nullopt;
  }
}

void attach_log_plugin(App& app) {
  app.bridge().register_sync("plugin:log|log", [](const Invocation& call) {
    auto line = read_line(call);
    if (!line.ok()) return Answer::fail(line.error());
    write_line(line.value());
    return Answer::json(nullptr);
  });
  // Every line is read before any is written: a batch with a bad line writes nothing.
  app.bridge().register_sync("plugin:log|batch", [](const Invocation& call) {
    if (!call.args.is_object() || !call.args.contains("records"))
      return Answer::fail(missing_key_text(call.command, "records"));
    const Json& records = call.args.at("records");
    if (!records.is_array())
      return Answer::fail(invalid_args_text(call.command, "records", "invalid type, expected a sequence"));
    std::vector<PageLine> lines;
    lines.reserve(records.size());
    for (const Json& record : records) {
      Invocation one;
      one.command = call.command;
      one.window = call.window;
      one.origin = call.origin;
      if (!record.is_object())
        return Answer::fail(invalid_args_text(call.command, "records", "invalid type, expected a map for each record"));
      one.args = record;
      auto line = read_line(one);
      if (!line.ok()) return Answer::fail(line.error());
      lines.push_back(std::move(line).value());
    }
    for (const PageLine& line : lines) write_line(line);
    return Answer::json(nullptr);
  });
}

}  // namespace qb
