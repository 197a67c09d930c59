#pragma once

#include <functional>

#include "app/app_context.h"

namespace qb {

// The whole static configuration, from data compiled into the program. Creates no window-system
// objects, so it may run on any thread.
AppContext build_app_context();

// Body of the context-creation thread: builds the context and hands it back unchanged.
AppContext context_creation_thread();

// Runs `body` on a thread of its own with an 8 MiB stack and joins it. A thread that cannot be started,
// or a body that fails, ends the process with exit code 101 after one line on standard error.
AppContext create_context_on_thread(const std::function<AppContext()>& body = context_creation_thread);

}  // namespace qb
