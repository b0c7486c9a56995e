// The per-user and installation folders, as the desktop's conventions place
// them for an application identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell_platform/result.hpp"

namespace shell_platform::gtk {

Result<std::filesystem::path> user_config_folder(std::string_view identifier);
Result<std::filesystem::path> user_data_folder(std::string_view identifier);
Result<std::filesystem::path> user_data_root();
// Created when missing.
Result<std::filesystem::path> desktop_folder();
// The folder of the running executable, links resolved.
Result<std::filesystem::path> executable_folder();
// Where the web view proposes to put downloads.
std::filesystem::path download_folder();

}  // namespace shell_platform::gtk
