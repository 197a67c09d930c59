#include "ground/own_environment.h"

#include <atomic>
#include <cstdlib>

namespace qb {
namespace {

std::atomic<unsigned> g_set{0};  // one bit per OwnVariable

}  // namespace

bool set_own_variable(OwnVariable variable, const std::string& value) {
  const std::string name(name_of(variable));
  if (std::getenv(name.c_str())) return false;
  if (::setenv(name.c_str(), value.c_str(), 0) != 0) return false;
  g_set.fetch_or(1u << static_cast<unsigned>(variable));
  return true;
}

std::vector<std::string_view> own_variables_set() {
  const unsigned set = g_set.load();
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kOwnVariableNames.size(); ++i)
    if (set & (1u << i)) names.push_back(kOwnVariableNames[i]);
  return names;
}

bool automation_enabled() {
  const char* value = std::getenv("QUILLBOX_AUTOMATION");
  return value && std::string(value) == "1";
}

std::vector<std::string_view> variables_kept_from_started_programs() {
  std::vector<std::string_view> names = own_variables_set();
  names.push_back(kLinkArgumentsVariable);
  return names;
}

}  // namespace qb
