// How the admin shell starts the Shop server: from the built server beside
// the executable ("bundled"), or from the source tree in watch mode ("dev").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/shell_config.hpp"
#include "os/server_process.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::process {

// The Node.js runtime's file name beside the executable.
inline constexpr std::string_view kNodeFileName = os::kNodeFileName;

// The folders a plan is built from; each is empty when it could not be found.
struct LaunchFolders {
  std::filesystem::path source_tree;  // the repository's server/ (dev)
  std::filesystem::path executable;
  std::filesystem::path resources;  // holds server/, ui/ and media/
  std::filesystem::path data;       // the server's working directory and database
};

LaunchPlan bundled_plan(const LaunchFolders& folders);
LaunchPlan dev_plan(const LaunchFolders& folders);

// The configured mode, or "bundled" when a regular file named kNodeFileName
// (or a link to one) is beside the executable, else "dev".
config::LaunchMode choose_launch_mode(const config::ShellConfig& config,
                                      const std::filesystem::path& executable_folder);

// Finds the folders and the configured mode and builds the plan. Never
// fails: a folder that cannot be found is left empty and the start fails
// later. In the bundled mode it creates the data folder.
LaunchPlan resolve_launch_plan(shell_platform::Application& app);

// Drops the "\\?\" of a verbatim drive path ("\\?\C:\x" -> "C:\x"); every
// other path, a verbatim UNC path or bytes that are not UTF-8 included, is
// returned as it is. Folders reported by other systems' path resolvers may
// carry it.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace shell_core::process
