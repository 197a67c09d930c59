#pragma once

#include <memory>
#include <optional>

#include "app/app.h"

namespace qb::gtk {

// Initialises GTK and answers the Linux backend. Call once, on the main thread. A later start of the
// program hands its command line to the running instance and ends the process here, with exit code 0,
// before it touches the running instance's files (its log among them) or opens the display.
std::shared_ptr<Backend> make_backend(int* argc, char*** argv, const AppPaths& paths);

// The end-to-end tests' own command into this backend (automation only): makes the X server report
// errors to the program.
Answer automation_x_errors(App& app, const Invocation& call);

}  // namespace qb::gtk
