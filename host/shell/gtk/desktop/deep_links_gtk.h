#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "services/deep_links.h"

namespace qb::gtk {

// On Linux a link reaches the program as a command-line argument: of its own start, or of a second
// start that the single-instance guard hands over. The desktop entry's "Exec=... %u" puts it there.
class ArgumentDeepLinks final : public DeepLinks {
 public:
  // `start_args`: the program's own arguments, without the program name.
  ArgumentDeepLinks(std::vector<std::string> schemes, std::vector<std::string> start_args);

  Result<std::optional<std::vector<std::string>>> current() override;
  void on_open_url(std::function<void(const std::string& payload)> listener) override;
  void handle_cli_arguments(const std::vector<std::string>& args) override;

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> start_links_;
  std::mutex mutex_;
  std::function<void(const std::string&)> listener_;
  std::vector<std::string> waiting_;  // payloads that came before the listener
};

}  // namespace qb::gtk
