// Where the server output log lives: the application's log folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell_platform/platform.hpp"

namespace shell_core::process {

inline constexpr std::string_view kLogFileName = "server-output.log";

// <log dir>/server-output.log, or the folder resolver's error text.
shell_platform::Result<std::filesystem::path> log_path(shell_platform::Application& app);

}  // namespace shell_core::process
