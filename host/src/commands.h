#pragma once

#include <optional>

#include "app.h"

namespace qb {

// The host's own commands; nullopt for a name outside the table.
std::optional<Answer> dispatch_command(App& app, const Invocation& call);

}  // namespace qb
