// Unpacks an update archive (a tar file, compressed or not) into a folder.
#pragma once

#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

// Writes the archive's regular files, folders, symbolic links and hard links
// below `destination`, which must exist. An entry whose name is absolute or
// climbs out with "..", one that would be written through a symbolic link,
// and any other kind of entry (devices, pipes) fail the whole unpack; the
// caller discards the partial result.
shell_platform::Result<void> unpack_archive(const std::filesystem::path& archive,
                                            const std::filesystem::path& destination);

}  // namespace shell_core::updates
