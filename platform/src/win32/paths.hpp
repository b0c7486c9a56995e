// The per-user and installation folders on Windows, from the system's known
// folders, for an application identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell_platform/result.hpp"

namespace shell_platform::win32 {

enum class KnownFolder { roaming_app_data, local_app_data, desktop };

// The current user's known folder; "unknown path" when the system has none.
Result<std::filesystem::path> known_folder(KnownFolder folder);

// RoamingAppData / identifier: the configuration.
Result<std::filesystem::path> user_config_folder(std::string_view identifier);
// LocalAppData / identifier, and its "logs" folder.
Result<std::filesystem::path> user_data_folder(std::string_view identifier);
Result<std::filesystem::path> user_log_folder(std::string_view identifier);
// LocalAppData itself, which the server's data folder is made in.
Result<std::filesystem::path> user_data_root();
Result<std::filesystem::path> desktop_folder();
// The folder of the running executable, where node.exe is looked for.
Result<std::filesystem::path> executable_folder();

}  // namespace shell_platform::win32
