// shell-config.json in the per-user configuration folder.
#pragma once

#include <filesystem>

#include "config/shell_config.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::config {

// <config dir>/shell-config.json, or the folder's error ("unknown path").
shell_platform::Result<std::filesystem::path> config_path(shell_platform::Application& app);

// Never fails: a missing, unreadable or malformed file reads as the default,
// silently. Read afresh on every call.
ShellConfig read_config(shell_platform::Application& app);

// Creates the folder when needed and replaces the file's content; a failed
// write keeps the previous file. Errors carry the operating system's text.
shell_platform::Result<void> write_config(shell_platform::Application& app,
                                          const ShellConfig& config);

}  // namespace shell_core::config
