#pragma once

namespace qb {

// Wires the platform services, builds the application context on its own thread and runs the event
// loop; ends the process.
// The links' secrets in argv are hidden already (launch_arguments.h).
[[noreturn]] void run(int argc, char** argv);

}  // namespace qb
