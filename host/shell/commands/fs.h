#pragma once
// File access for the page: writing whole files, only to paths the runtime scope admits (the paths the
// user chose in a save dialog during this run). Everything else is refused with "forbidden path: "
// and the path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ground/result.h"

namespace qb {

class App;
class FileScope;

struct WriteOptions {
  bool append = false;
  bool create = true;       // create the file when it is missing
  bool create_new = false;  // fail when the file exists
};

// Writes the bytes to the path after the scope has admitted it.
Status write_file(const FileScope& scope, const std::filesystem::path& path, std::string_view bytes,
                  const WriteOptions& options = {});

// Registers "plugin:fs|write_file": the raw request body is the file's content, the header `path` its
// percent-encoded path, the optional header `options` a JSON object {append, create, createNew}.
void attach_fs_plugin(App& app);

}  // namespace qb
