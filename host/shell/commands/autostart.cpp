#include "commands/autostart.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "storage/atomic_file.h"

namespace qb {
namespace fs = std::filesystem;

fs::path autostart_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config && fs::path(config).is_absolute()) return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".config" / "autostart";
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(fmt::format("cannot find the program's executable: {}", ec.message()));
  return exe;
}

namespace {

// An Exec argument: quoted when it holds anything but plain characters, with the characters the
// format reserves inside quotes escaped; "%" is doubled so that it is no field code.
std::string exec_argument(const std::string& argument) {
  bool plain = !argument.empty();
  for (char c : argument) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@", c))) plain = false;
  }
  std::string quoted;
  if (plain) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string escaped;
  for (char c : quoted) {
    if (c == '%') escaped += "%%";
    else if (c == '\\') escaped += "\\\\";  // the value's own escaping, over the quoting
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

std::string trimmed(std::string text) {
  auto first = text.find_first_not_of(" \t\r");
  auto last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

std::string autostart_entry_text(const std::string& app_name, const std::string& icon, const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment=Starts {} at login\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      app_name, app_name, exec_argument(executable.string()), icon);
}

Autostart::Autostart(fs::path folder, std::string entry_name, std::string app_name, fs::path executable)
    : folder_(std::move(folder)),
      entry_name_(std::move(entry_name)),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

Result<bool> Autostart::is_enabled() const {
  std::ifstream in(entry_file());
  if (!in) {
    std::error_code ec;
    bool there = fs::exists(entry_file(), ec);
    if (!there && !ec) return false;
    return make_error(fmt::format("cannot read {}: {}", entry_file().string(), ec ? ec.message() : "cannot open it"));
  }
  bool in_entry = false, enabled = true;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  return enabled;
}

Status Autostart::enable() {
  if (executable_.empty()) return make_error("cannot enable start at login: the program's executable is unknown");
  Status written = write_file_atomically(entry_file(), autostart_entry_text(app_name_, entry_name_, executable_));
  if (!written.ok()) return make_error(fmt::format("Failed to enable start at login: {}", written.error()));
  return ok_status();
}

Status Autostart::disable() {
  std::error_code ec;
  fs::remove(entry_file(), ec);
  if (ec) return make_error(fmt::format("Failed to disable start at login: cannot remove {}: {}", entry_file().string(), ec.message()));
  return ok_status();
}

void attach_autostart_plugin(App& app) {
  const Identity& identity = app.context().identity;
  auto executable = current_executable();
  auto autostart = std::make_shared<Autostart>(autostart_folder(), identity.identifier, identity.product_name,
                                               executable.ok() ? executable.value() : fs::path());
  CommandBridge& bridge = app.bridge();
  bridge.register_sync("plugin:autostart|is_enabled", [autostart](const Invocation&) { return Answer::from(autostart->is_enabled()); });
  bridge.register_sync("plugin:autostart|enable", [autostart](const Invocation&) { return Answer::from(autostart->enable()); });
  bridge.register_sync("plugin:autostart|disable", [autostart](const Invocation&) { return Answer::from(autostart->disable()); });
}

}  // namespace qb
