// The end of a text file, such as the server output log, for people to read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace shell_core::diagnostics {

// At most the last `max_bytes` bytes of `path` as UTF-8 text (invalid
// sequences as U+FFFD). When the file is longer, the text starts after the
// first line feed in those bytes, so no partial line opens it, unless there
// is none. Never fails: a file that cannot be read gives empty text. Reads
// no more than `max_bytes` of the file however large it is.
std::string read_tail(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace shell_core::diagnostics
