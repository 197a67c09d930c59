#include "page_log.h"

#include <fmt/format.h>

#include "app.h"
#include "optional_args.h"

namespace qb {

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
    auto number = arg_u64(call, "level");
    if (!number.ok()) return Answer::fail(number.error());
    auto level = page_log_level(number.value());
    if (!level)
      return Answer::fail(invalid_args_text(
          call.command, "level",
          fmt::format("invalid value: integer `{}`, expected 1 (trace), 2 (debug), 3 (info), 4 (warn) or 5 (error)",
                      number.value())));
    auto message = arg_string(call, "message");
    if (!message.ok()) return Answer::fail(message.error());
    auto location = arg_optional_string(call, "location");
    if (!location.ok()) return Answer::fail(location.error());
    std::string target = kPageLogTarget;
    if (location.value() && !location.value()->empty()) target += ":" + *location.value();
    if (log::enabled(*level)) log::write(*level, target, message.value());
    return Answer::json(nullptr);
  });
}

}  // namespace qb
