#pragma once

namespace qb {

// Wires the platform services, builds the application context on its own thread and runs the event
// loop; ends the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace qb
