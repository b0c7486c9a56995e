/*
 * Appends the log file's name to the application's log folder, passing a lookup error through
 * unchanged.
 */
#include "process/log_location.hpp"

namespace shell_core::process {

shell_platform::Result<std::filesystem::path> log_path(shell_platform::Application& app) {
  auto folder = app.log_dir();
  if (!folder) return folder.error();
  return folder.value() / kLogFileName;
}

}  // namespace shell_core::process
