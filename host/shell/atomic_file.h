#pragma once
// Whole-file writes that never leave a half-written file behind.

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "result.h"

namespace qb {

// Replaces the file with the text: a temporary file beside it, flushed to disk, then renamed over it.
// Creates the folder first. A failure leaves the old file as it was and no temporary file.
Status write_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode = 0600);

}  // namespace qb
