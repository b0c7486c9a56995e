// Replacing a file's whole content so that a reader sees either the old or
// the new content, never a mixture or an empty file.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell_platform/result.hpp"

namespace shell_core::util {

// Writes `content` to a new file beside `path`, flushes it to the disk and
// renames it over `path`. A write that fails or is cut off half-way leaves
// the previous file as it was. A file that could not be written in place
// (read-only, say) is not replaced. A successful write also removes the
// temporary files that writers killed half-way left beside `path`. The
// folder must exist. Failures carry the operating system's error text.
shell_platform::Result<void> replace_file(const std::filesystem::path& path,
                                          std::string_view content);

}  // namespace shell_core::util
