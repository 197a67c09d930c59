#pragma once
// Why the process ends: every way out of it leaves a line in the log that says why. The program's own
// ends say so themselves (log_end); fatal signals, an exception nobody caught and a call of exit() that
// nobody explained are caught here.

#include <functional>
#include <string_view>

namespace qb::ending {

// Logs "[APP] Ending: <why>" unless an end was logged before; answers whether it logged. A fault is an
// error line; an end the program chose (a quit, a signal to end) an info line.
bool log_end(std::string_view why, bool fault = true);

// Work an end that cannot go through the event loop (the X connection lost) still runs first, on the
// thread that ends: the store writes the host holds. The last one registered replaces the one before.
void before_abrupt_end(std::function<void()> work);
// Runs that work once; later calls do nothing.
void run_before_abrupt_end();

// Installs the catch for fatal signals, uncaught exceptions and unexplained calls of exit(). Call once,
// after the log file is open and before the web engine starts (whose own fault handlers then pass on
// to these the faults they do not handle).
void watch_unexplained_ends();

}  // namespace qb::ending
