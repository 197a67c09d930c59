#pragma once
// The runtime folder holds the single-instance socket (which receives sign-in links) and the tray
// icon: it is used only when it is this user's own and closed to everybody else.

#include <filesystem>
#include <string>

namespace qb::gtk {

// Creates the folder (mode 0700) if it is missing, and closes one that group or others could only read.
// Answers what is wrong with it, or "" when it is a real folder (no link) owned by this user with no
// access for group or others.
std::string make_private_folder(const std::filesystem::path& folder);

}  // namespace qb::gtk
