#include "services/deep_links.h"

#include <algorithm>
#include <cctype>

namespace qb {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<std::string> url_scheme(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower(text.substr(0, colon));
}

std::vector<std::string> links_in_arguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    auto scheme = url_scheme(arg);
    if (!scheme) continue;
    bool ours = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) { return lower(s) == *scheme; });
    if (ours) links.push_back(arg);
  }
  return links;
}

}  // namespace qb
