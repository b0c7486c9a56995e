// The private folder downloads are written to before the user picks a place.
#pragma once

#include <filesystem>

#include "shell_platform/platform.hpp"

namespace shell_core::downloads {

// "downloads-tmp" in the application's per-user local data folder.
shell_platform::Result<std::filesystem::path> staging_folder(shell_platform::Application& app);

// The staging folder, created with its missing parents.
shell_platform::Result<std::filesystem::path> create_staging_folder(
    shell_platform::Application& app);

// Removes the staging folder with everything in it: whatever an earlier run
// left behind (a crash, a download that never finished). Any failure is
// ignored; the next start tries again.
void clear_download_staging(shell_platform::Application& app);

}  // namespace shell_core::downloads
