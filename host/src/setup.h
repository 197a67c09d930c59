#pragma once

#include "app/app.h"

namespace qb {

// The start-up step: activates the main window, builds the tray, registers alt+v, starts the
// clipboard watcher and forwards the deep links of the start.
Status setup_app(App& app);

}  // namespace qb
