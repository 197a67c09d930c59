#include "ground/launch_arguments.h"
#include "startup.h"

namespace {

// Until the links' secrets are cleared every local user can read a sign-in link's tokens in the
// command line. The C library runs this before any library's initialiser, with main's arguments.
void hide_link_secrets(int argc, char** argv, char** envp) { qb::launch_arguments::take(argc, argv, envp); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kHideLinkSecrets)(int, char**, char**) = hide_link_secrets;

}  // namespace

int main(int argc, char** argv, char** envp) {
  // Where the C library ran no early functions, here, before anything that takes time.
  qb::launch_arguments::take(argc, argv, envp);
  qb::run(argc, argv);
}
