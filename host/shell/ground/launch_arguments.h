#pragma once
// The program's arguments, copied before the secrets of its links are cleared in place:
// /proc/<pid>/cmdline shows the argument strings' own memory to every local user, and a sign-in
// link carries the user's tokens in its query or fragment.

#include <string>
#include <vector>

namespace qb::launch_arguments {

// Copies every argument, then clears the query and fragment of each `quillbox:` link in `argv`;
// takes the links the link launcher handed over out of `envp`, the process's environment
// (link_arguments.h).
// Only C library calls and no allocation that can fail loudly: it runs before the libraries'
// initialisers (and so before `main`), as early as the process can. Once per process.
void take(int argc, char** argv, char** envp);

// The copies of the arguments `argv` still holds (GTK takes out its own options), in its order,
// then the links the launcher handed over, as if they had followed on the command line; an
// argument that `take` never saw is answered as it reads.
std::vector<std::string> remaining(int argc, char** argv);

// Lets a test take another command line.
void forget_for_tests();

}  // namespace qb::launch_arguments
