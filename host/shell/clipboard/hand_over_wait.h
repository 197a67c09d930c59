#pragma once
// The wait for a clipboard manager that takes the clipboard's content as the program ends. A manager
// on a busy desktop may take seconds to start: the wait goes on while it shows signs of progress (it
// asks for a format, takes a piece of a transfer by pieces, answers), within a cap, and ends once it
// has answered and nothing of its fetching has come for a short quiet time. Pure, so that the rule is
// tested as a table.

#include <chrono>

namespace qb::hand_over {

struct Bounds {
  // After the manager's answer, without a request of it: its fetching is done.
  std::chrono::milliseconds quiet{60};
  // Nothing from the manager, since the request or its last sign: it is not coming.
  std::chrono::milliseconds stall{3000};
  // For the whole wait: a quit, a logout among them, is held up no longer.
  std::chrono::milliseconds cap{6000};
};

struct State {
  std::chrono::milliseconds since_request{0};
  // Since the request, or since the manager's last sign.
  std::chrono::milliseconds since_activity{0};
  bool answered = false;
};

enum class Step { Wait, Settled, Stalled, Capped };

inline Step next_step(const State& state, const Bounds& bounds = {}) {
  if (state.answered && state.since_activity >= bounds.quiet) return Step::Settled;
  if (state.since_activity >= bounds.stall) return Step::Stalled;
  return state.since_request >= bounds.cap ? Step::Capped : Step::Wait;
}

}  // namespace qb::hand_over
