#include "ground/ending.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>
#include <string>

#include "ground/log.h"

namespace qb::ending {
namespace {

std::atomic<bool> g_end_logged{false};

std::mutex g_abrupt_mutex;
std::function<void()> g_before_abrupt_end;

struct FatalSignal {
  int number;
  std::string_view line;
};

// Signals whose default action ends the process, each with its line written as it comes.
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "[APP] Ending: signal SIGSEGV (invalid memory access)"},
    {SIGBUS, "[APP] Ending: signal SIGBUS (bus error)"},
    {SIGILL, "[APP] Ending: signal SIGILL (illegal instruction)"},
    {SIGFPE, "[APP] Ending: signal SIGFPE (arithmetic fault)"},
    {SIGABRT, "[APP] Ending: signal SIGABRT (aborted)"},
    {SIGTRAP, "[APP] Ending: signal SIGTRAP (a breakpoint or a failed check)"},
    {SIGSYS, "[APP] Ending: signal SIGSYS (bad system call)"},
    {SIGQUIT, "[APP] Ending: signal SIGQUIT"},
    {SIGPIPE, "[APP] Ending: signal SIGPIPE (write to a closed pipe)"},
};

void on_fatal_signal(int number) {
  for (const auto& fatal : kFatalSignals) {
    if (fatal.number != number) continue;
    g_end_logged = true;
    log::write_signal_safe(log::Level::Error, fatal.line);
  }
  // The default action follows: the core dump, the exit status of the signal.
  ::signal(number, SIG_DFL);
  ::raise(number);
}

void on_terminate() {
  std::string what = "an exception nobody caught";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what += ": ";
      what += e.what();
    } catch (...) {
      what += " (not a standard exception)";
    }
  } else {
    what = "std::terminate was called";
  }
  log_end(what);
  std::abort();
}

void on_exit() { log_end("exit() was called without a reason given"); }

}  // namespace

bool log_end(std::string_view why, bool fault) {
  if (g_end_logged.exchange(true)) return false;
  if (fault) {
    log::error("[APP] Ending: {}", why);
  } else {
    log::info("[APP] Ending: {}", why);
  }
  return true;
}

void before_abrupt_end(std::function<void()> work) {
  std::lock_guard lock(g_abrupt_mutex);
  g_before_abrupt_end = std::move(work);
}

void run_before_abrupt_end() {
  std::function<void()> work;
  {
    std::lock_guard lock(g_abrupt_mutex);
    work = std::exchange(g_before_abrupt_end, nullptr);
  }
  if (work) work();
}

void watch_unexplained_ends() {
  // A handler of its own stack, so that an overflow of the main stack is still told.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  (void)::sigaltstack(&stack, nullptr);
  for (const auto& fatal : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ::sigaction(fatal.number, nullptr, &before);
    // A signal someone chose to ignore (SIGPIPE, often) or to handle stays theirs.
    if (before.sa_handler != SIG_DFL) continue;
    ::sigaction(fatal.number, &action, nullptr);
  }
  std::set_terminate(on_terminate);
  std::atexit(on_exit);
}

}  // namespace qb::ending
