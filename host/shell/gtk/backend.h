#pragma once

#include <memory>

#include "../app.h"

namespace qb::gtk {

// Initialises GTK and answers the Linux backend. Call once, on the main thread.
std::shared_ptr<Backend> make_backend(int* argc, char*** argv);

}  // namespace qb::gtk
