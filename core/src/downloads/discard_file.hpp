// Deleting a file that is no longer wanted, where a failure changes nothing.
#pragma once

#include <filesystem>

namespace shell_core::downloads {

// Deletes a file, never a folder (unlink, not remove: cleaning up must not
// take away a folder that happens to carry the name), and ignores every error.
void discard_file(const std::filesystem::path& file);

}  // namespace shell_core::downloads
