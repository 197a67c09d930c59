#include "services/key_sender.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace qb {
std::optional<bool> holds_terminal(int pid) {
  if (pid <= 0) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator fds(fs::path("/proc") / std::to_string(pid) / "fd", error);
  if (error) return std::nullopt;
  for (const auto& fd : fds) {
    auto target = fs::read_symlink(fd.path(), error);
    if (error) continue;  // closed meanwhile
    const std::string name = target.string();
    if (name == "/dev/ptmx" || name == "/dev/pts/ptmx") return true;
  }
  return false;
}

std::string_view focus_kind_name(FocusedWindow::Kind kind) {
  switch (kind) {
    case FocusedWindow::Kind::None: return "no window";
    case FocusedWindow::Kind::Root: return "the root window";
    case FocusedWindow::Kind::Own: return "this program's window";
    case FocusedWindow::Kind::Unnamed: return "a window without a class";
    case FocusedWindow::Kind::Other: return "another program's window";
  }
  return "?";
}

}  // namespace qb
