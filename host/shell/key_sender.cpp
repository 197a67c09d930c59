#include "key_sender.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace qb {
namespace {

bool names(std::string_view instance, std::string_view window_class, std::string_view name) {
  for (std::string_view given : {instance, window_class}) {
    std::string lower(given);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == name) return true;
  }
  return false;
}

}  // namespace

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

bool paste_needs_primary(const FocusedWindow& target) {
  // Asked in this order: the process is read only where it matters.
  return target.kind != FocusedWindow::Kind::Other || !target.owns_primary ||
         names(target.instance, target.window_class, "gvim") || holds_terminal(target.pid) != false;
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
