#include "page_ends.h"

#include <mutex>
#include <optional>
#include <utility>

#include "ground/log.h"

namespace qb {
namespace {

// What the next page is told of the page process's ends before it, once.
struct PageEnds {
  std::mutex mutex;
  std::optional<std::string> untold;
};

std::shared_ptr<PageEnds> page_ends(App& app) { return app.shared_state<PageEnds>(); }

}  // namespace

void note_page_end(App& app, const WindowEvent& event) {
  log::error("[WINDOW] The page process of window {} ended ({}); the page is loaded again. The history of this run "
             "before now is lost: only the pinned entries, the prompts and the settings are stored",
             event.label, event.reason);
  // Its listeners went with it: until the next page has loaded, nothing is sent to it and nothing (a
  // quit, a link waiting for a listener) waits for it.
  app.events().page_reset(event.label);
  if (event.label != "main") return;
  auto ends = page_ends(app);
  std::lock_guard lock(ends->mutex);
  ends->untold = event.reason;
}

std::optional<std::string> take_page_end(App& app) {
  auto ends = page_ends(app);
  std::lock_guard lock(ends->mutex);
  return std::exchange(ends->untold, std::nullopt);
}

}  // namespace qb
