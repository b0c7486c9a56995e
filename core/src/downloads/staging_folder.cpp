/*
 * Derives the folder from the local data folder on each call; creating and clearing both build on
 * that, so they agree on the place. Clearing does not spare downloads in progress, so it has to
 * run before one is staged.
 */
#include "downloads/staging_folder.hpp"

#include <system_error>

namespace shell_core::downloads {

using shell_platform::Error;
using shell_platform::Result;

Result<std::filesystem::path> staging_folder(shell_platform::Application& app) {
  auto data = app.local_data_dir();
  if (!data) return data.error();
  return data.value() / "downloads-tmp";
}

Result<std::filesystem::path> create_staging_folder(shell_platform::Application& app) {
  auto folder = staging_folder(app);
  if (!folder) return folder;
  std::error_code error;
  std::filesystem::create_directories(folder.value(), error);
  // create_directories reports no error when the path exists as a file.
  if (!error && !std::filesystem::is_directory(folder.value(), error)) {
    // A plain "no" from is_directory carries no error, so one is set for the check below.
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) return Error{folder.value().string() + ": " + error.message()};
  return folder;
}

void clear_download_staging(shell_platform::Application& app) {
  auto folder = staging_folder(app);
  if (!folder) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder.value(), ignored);
}

}  // namespace shell_core::downloads
