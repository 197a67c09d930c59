#pragma once
// The program's files are its user's alone: the log, the store files and the web view's storage hold
// what the user copied and the account's tokens.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ground/result.h"

namespace qb {

// Sets the process umask to 077, so that every file and folder made from now on (by the web view's
// processes too, which inherit it) is closed to group and others; remembers the umask of the start.
// Called first thing, before any thread or file exists.
void keep_new_files_private();

// The umask the program was started with: a file the user saves where they choose follows it.
mode_t starting_umask();

// Creates the folder and the missing ones above it, each with mode 0700 whatever the umask, and checks
// the folder itself: it must be a real folder (no link: what it leads to could change hands) of this
// user's that group and others cannot write to (one they could only read is closed). Answers what is
// wrong with it otherwise.
Status make_private_folder(const std::filesystem::path& folder);

// While it lives, the process runs with the umask of the start: for starting a program of the user's
// (their browser), which must not inherit the private one. Main thread only, and briefly: our own
// writers give their modes explicitly.
class StartingUmask {
 public:
  StartingUmask();
  ~StartingUmask();
  StartingUmask(const StartingUmask&) = delete;
  StartingUmask& operator=(const StartingUmask&) = delete;

 private:
  mode_t kept_;
};

struct Narrowing {
  std::size_t changed = 0;              // files and folders that were open to others
  std::vector<std::string> problems;    // what could not be read or changed
};

// Takes the group and other permissions off the folder and everything below it that belongs to this
// user. Links are neither followed nor changed; a missing folder is no problem.
Narrowing narrow_to_owner(const std::filesystem::path& folder);

}  // namespace qb
