// Reading a whole file into memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace shell_core::util {

// The file's bytes; nothing when it is missing or cannot be read (a folder
// included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace shell_core::util
