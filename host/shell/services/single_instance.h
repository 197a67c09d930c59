#pragma once
// One running instance. A later start hands its arguments and working directory to the first, which
// answers whether it took it, and ends.

#include <functional>
#include <string>
#include <vector>

namespace qb {

// The running instance's answer to a later start.
struct StartAnswer {
  enum class Kind { Taken, Refused };
  Kind kind = Kind::Taken;
  // Shown where the start was made: why it was refused, or what of it was left out.
  std::string note;

  static StartAnswer taken(std::string note = {}) { return {Kind::Taken, std::move(note)}; }
  static StartAnswer refused(std::string reason) { return {Kind::Refused, std::move(reason)}; }
};

class SingleInstance {
 public:
  using Callback = std::function<StartAnswer(const std::vector<std::string>& args, const std::string& cwd)>;
  virtual ~SingleInstance() = default;
  // Runs in the first instance, on the main thread, for every later start.
  virtual void on_second_start(Callback cb) = 0;
  // The instance has begun to end: it takes no more starts, and tells them so, so that a start that
  // comes now becomes the instance once this one has gone. Any thread.
  virtual void stop_taking_starts() = 0;
  // The instance is about to end: it stops listening and removes its address, and keeps its lock until
  // the process is gone, so that a start from now on waits for the lock and becomes the instance.
  virtual void close_address() = 0;
};

}  // namespace qb
