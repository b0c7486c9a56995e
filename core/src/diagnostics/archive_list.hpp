// The rotated copies of the server output log, as the report lists them.
#pragma once

#include <filesystem>
#include <vector>

#include "diagnostics/report.hpp"

namespace shell_core::diagnostics {

// The generations beside `log` ("server-output.log.1", ...), by ascending
// number, each once, with its size; a copy whose size cannot be read is left
// out. Empty when the folder cannot be read.
std::vector<Archive> list_archives(const std::filesystem::path& log);

}  // namespace shell_core::diagnostics
