// Moves a finished download to the place the user chose.
#pragma once

#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::downloads {

// One rename when it works (an existing file at `destination` is replaced).
// Otherwise, typically because `destination` is on another file system, the
// source is copied to the move temporary path beside `destination` (its name
// plus ".partial") and renamed over it, so `destination` only ever holds a
// complete file; then the source is deleted. A failed copy or final rename
// deletes the temporary file and leaves the source. A source that cannot be
// deleted fails the move although `destination` is complete.
shell_platform::Result<void> move_download(const std::filesystem::path& source,
                                           const std::filesystem::path& destination);

// Where the copy is written before its final rename: beside `destination`,
// named after its final component plus ".partial" ("download.partial" when
// it has none).
std::filesystem::path move_temporary_path(const std::filesystem::path& destination);

}  // namespace shell_core::downloads
