#include "commands/app_info.h"

#include <array>
#include <fstream>

#include "app/app.h"
#include "commands/autostart.h"
#include "app/page_scripts.h"

namespace qb {

std::filesystem::path installer_kind_marker(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "lib" / "quillbox" / "installer-kind";
}

std::optional<std::string> read_installer_kind(const std::filesystem::path& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::nullopt;
  // A few bytes more than a kind and its line break tell a longer text from a kind.
  std::string text(8, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() == 4 && text.back() == '\n') text.pop_back();
  static constexpr std::array<std::string_view, 5> kinds = {"DEB", "RPM", "APP", "MSI", "NSS"};
  for (auto kind : kinds)
    if (text == kind) return text;
  return std::nullopt;
}

void attach_app_plugin(App& app) {
  const Identity identity = app.context().identity;
  CommandBridge& bridge = app.bridge();
  // Read once: the package that installed the program does not change while it runs.
  auto executable = current_executable();
  Json bundle_type = nullptr;
  if (executable)
    if (auto kind = read_installer_kind(installer_kind_marker(*executable))) bundle_type = *kind;
  bridge.register_sync("plugin:app|version", [identity](const Invocation&) { return Answer::json(identity.version); });
  bridge.register_sync("plugin:app|name", [identity](const Invocation&) { return Answer::json(identity.product_name); });
  bridge.register_sync("plugin:app|identifier", [identity](const Invocation&) { return Answer::json(identity.identifier); });
  bridge.register_sync("plugin:app|shell_version", [](const Invocation&) { return Answer::json(kShellVersion); });
  bridge.register_sync("plugin:app|bundle_type", [bundle_type](const Invocation&) { return Answer::json(bundle_type); });
}

}  // namespace qb
