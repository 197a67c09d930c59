#pragma once
// The ends of the main window's page process: each is logged, the page's listeners are let go, and
// the next page is told once that the run's history before then was lost (`take_page_end`).

#include <optional>
#include <string>

#include "app/app.h"

namespace qb {

// Main thread: a window's page process ended (WindowEvent::Kind::PageEnded).
void note_page_end(App& app, const WindowEvent& event);
// How the main window's last page process ended, when no page has been told yet; asking tells. Any thread.
std::optional<std::string> take_page_end(App& app);

}  // namespace qb
