#include "page_scripts.h"

#include <nlohmann/json.hpp>

#include "host_js.h"  // generated from page/host.js

namespace qb {

std::string page_host_script(const AppContext& context) {
  nlohmann::json settings = {
      {"platform", "linux"},
      {"shellVersion", kShellVersion},
      {"appVersion", context.identity.version},
  };
  std::string script = kHostScript;
  static constexpr std::string_view kToken = "__QUILLBOX_SETTINGS__";
  auto at = script.find(kToken);
  if (at != std::string::npos) script.replace(at, kToken.size(), settings.dump(-1, ' ', true));
  return script;
}

}  // namespace qb
