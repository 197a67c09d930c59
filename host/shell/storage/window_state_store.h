#pragma once
// The window-state store: one JSON file with an entry per window label, written atomically (a
// temporary file, then a rename). A file that cannot be read is reported and left exactly as it is:
// neither a restore nor a save replaces it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "services/window.h"
#include "storage/window_state.h"

namespace qb {

inline constexpr const char* kWindowStateFileName = ".window-state.json";
// A few windows' records take a few hundred bytes; a larger file is treated as unreadable.
inline constexpr std::size_t kMaxWindowStateBytes = 64 * 1024;

class WindowStateFile final : public WindowStateStore {
 public:
  using WindowList = std::function<std::vector<std::shared_ptr<Window>>()>;

  // `windows` answers the windows whose state a save records.
  WindowStateFile(std::filesystem::path file, WindowList windows);

  // Records the flagged parts of every window's state, keeping what the file holds for the others.
  // Size and position are kept from the last record while a window is maximized, full screen or
  // minimized, so that leaving those states later brings back the window's own size.
  Status save(std::uint32_t flags) override;
  // Applies the flagged parts of the window's record. No file or no record: nothing to do, success.
  // An unreadable file or record: an error, and nothing is applied. Size and position are brought
  // inside the work area of the monitor the window overlaps most (or the nearest one); the window's
  // minimum size still holds. The visibility only ever shows: a window saved hidden keeps the
  // visibility it was created with.
  Status restore(Window& window, std::uint32_t flags) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  WindowList windows_;
  std::mutex mutex_;  // one save or restore at a time
};

}  // namespace qb
