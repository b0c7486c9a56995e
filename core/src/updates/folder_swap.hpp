// Puts a freshly unpacked application folder in the place of the installed one.
#pragma once

#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

// Moves `replacement` to `installed` and the installed folder out of the way,
// in one atomic exchange where the file system allows it (so the installed
// path never stops naming a complete application); otherwise by two renames
// that are undone when the second fails, and between which the process does
// not exit. Both folders must be on the same file system. Returns where the
// old folder now is, for the caller to remove. On failure `installed` is as it
// was, unless the undo failed too: the old folder is then still beside
// `replacement`, and the error says so.
shell_platform::Result<std::filesystem::path> swap_in_folder(
    const std::filesystem::path& replacement, const std::filesystem::path& installed);

// The second way on its own, for file systems without the exchange.
shell_platform::Result<std::filesystem::path> swap_by_renames(
    const std::filesystem::path& replacement, const std::filesystem::path& installed);

}  // namespace shell_core::updates
