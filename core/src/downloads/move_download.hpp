// Moves a finished download to the place the user chose.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell_platform/result.hpp"

namespace shell_core::downloads {

// What a move that succeeded could not tidy up.
struct MovedDownload {
  // Why the source is still there beside its complete copy at the
  // destination.
  std::optional<std::string> source_left;
};

// One rename when it works (an existing file at `destination` is replaced).
// Otherwise, typically because `destination` is on another file system, the
// source is copied to the move temporary path beside `destination` (its name
// plus ".partial") and renamed over it, so `destination` only ever holds a
// complete file; then the source is deleted. A failed copy or final rename
// deletes the temporary file and leaves the source. Once the complete file is
// at `destination` the move has succeeded: a source that cannot be deleted
// then is only reported in the answer.
shell_platform::Result<MovedDownload> move_download(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

// Where the copy is written before its final rename: beside `destination`,
// named after its final component plus ".partial" ("download.partial" when
// it has none).
std::filesystem::path move_temporary_path(const std::filesystem::path& destination);

}  // namespace shell_core::downloads
