#include "commands/page_log.h"

#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "bridge/optional_args.h"

namespace qb {
namespace {

struct PageLine {
  log::Level level;
  std::string target;
  std::string message;
};

// One line's {level, message, location?}, with the command's own argument texts.
Result<PageLine> read_line(const Invocation& call) {
  QB_TRY(number, arg_u64(call, "level"));
  auto level = page_log_level(number);
  if (!level)
    return make_error(invalid_args_text(
        call.command, "level",
        fmt::format("invalid value: integer `{}`, expected 1 (trace), 2 (debug), 3 (info), 4 (warn) or 5 (error)",
                    number)));
  QB_TRY(message, arg_string(call, "message"));
  QB_TRY(location, arg_optional_string(call, "location"));
  std::string target = kPageLogTarget;
  if (location && !location->empty()) target += ":" + *location;
  return PageLine{*level, std::move(target), std::move(message)};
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
  app.bridge().register_sync("plugin:log|log", [](const Invocation& call) -> Answer {
    QB_TRY(line, read_line(call));
    write_line(line);
    return Answer::json(nullptr);
  });
  // Every line is read before any is written: a batch with a bad line writes nothing.
  app.bridge().register_sync("plugin:log|batch", [](const Invocation& call) -> Answer {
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
      QB_TRY(line, read_line(one));
      lines.push_back(std::move(line));
    }
    for (const PageLine& line : lines) write_line(line);
    return Answer::json(nullptr);
  });
}

}  // namespace qb
