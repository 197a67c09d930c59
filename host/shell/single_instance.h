#pragma once
// One running instance. A second start hands its arguments and working directory to the first and ends.

#include <functional>
#include <string>
#include <vector>

namespace qb {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Runs in the first instance, on the main thread, for every later start.
  virtual void on_second_start(std::function<void(const std::vector<std::string>& args, const std::string& cwd)> cb) = 0;
};

}  // namespace qb
