#pragma once

#include <memory>
#include <optional>

#include "../app.h"

namespace qb::gtk {

// Initialises GTK and answers the Linux backend. Call once, on the main thread. A later start of the
// program hands its command line to the running instance and ends the process here, with exit code 0,
// before it touches the running instance's files (its log among them).
std::shared_ptr<Backend> make_backend(int* argc, char*** argv, const AppPaths& paths);

// Clears the query and fragment of every `quillbox:` link among the arguments, in place: once read,
// a sign-in link's tokens must not stay readable in the process's command line.
void hide_link_secrets(int argc, char** argv);

// The end-to-end tests' own command into this backend (automation only): makes the X server report
// errors to the program.
Answer automation_x_errors(App& app, const Invocation& call);

}  // namespace qb::gtk
