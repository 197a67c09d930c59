#pragma once
// The page's log lines, written into the host's log under the target "webview" (with the calling
// place when the page names it: "webview:<location>"). The page's text is written as it is, never
// read as a format.

#include <optional>
#include <string>

#include "ground/log.h"

namespace qb {

class App;

inline constexpr const char* kPageLogTarget = "webview";

// The page's level numbers: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
std::optional<log::Level> page_log_level(std::uint64_t number);

// Registers "plugin:log|log" {level, message, location?} and "plugin:log|batch" {records: [the same]},
// whose lines are written in their order.
void attach_log_plugin(App& app);

}  // namespace qb
