#pragma once
// The store files on disk: reading one below the data folder without following links, the text a save
// writes, and setting aside, byte for byte, a file that holds no store. The texts that say why a file
// cannot be read are made here, once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ground/result.h"

namespace qb {

// Reads the store file `relative` below the data folder `root`, following no link on the way: no file
// answers nullopt; a file that is no JSON object (or a link, or nested too deep) is an error.
Result<std::optional<nlohmann::json>> read_store_file(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);

// Moves a store file that holds no store (no JSON object, or no regular file in its place) aside, byte
// for byte, to "<name>.unreadable" (then "-2", ...; an earlier copy is never replaced), so that a fresh
// store can take its place; answers the copy's path. A sound file, or none, stays: nullopt. A read that
// fails (no permission, an I/O error) moves nothing and is an error.
inline constexpr std::string_view kUnreadableStoreSuffix = ".unreadable";
Result<std::optional<std::filesystem::path>> set_aside_unreadable_store_file(const std::filesystem::path& root,
                                                                             const std::filesystem::path& relative);

// The text a save writes: the object, pretty-printed with a two-space indent, and a final newline.
std::string store_file_text(const nlohmann::json& values);

}  // namespace qb
