#include "gtk/desktop/deep_links_gtk.h"

#include <nlohmann/json.hpp>

namespace qb::gtk {

ArgumentDeepLinks::ArgumentDeepLinks(std::vector<std::string> schemes, std::vector<std::string> start_args)
    : schemes_(std::move(schemes)), start_links_(links_in_arguments(start_args, schemes_)) {}

Result<std::optional<std::vector<std::string>>> ArgumentDeepLinks::current() {
  if (start_links_.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(start_links_);
}

void ArgumentDeepLinks::on_open_url(std::function<void(const std::string& payload)> listener) {
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(mutex_);
    listener_ = listener;
    if (listener_) waiting.swap(waiting_);
  }
  for (const auto& payload : waiting) listener(payload);
}

void ArgumentDeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
  auto links = links_in_arguments(args, schemes_);
  if (links.empty()) return;
  std::string payload = nlohmann::json(links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(mutex_);
    if (!listener_) {
      waiting_.push_back(std::move(payload));
      return;
    }
    listener = listener_;
  }
  listener(payload);
}

}  // namespace qb::gtk
