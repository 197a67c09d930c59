// Preloaded into the program by the end-to-end tests: stops the process as the first library's
// initialiser runs, before the libraries' own and long before `main`, so that a test can read the
// command line the process shows at that moment, then continue it.
#include <csignal>

namespace {
[[gnu::constructor]] void stop_here() { std::raise(SIGSTOP); }
}  // namespace
