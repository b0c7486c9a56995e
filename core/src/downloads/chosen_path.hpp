// The save dialog's answer as a local path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell_core::downloads {

// An absolute path stays as it is; a "file:" address becomes its local path.
// A relative path, any other address, or a file address on another host
// answers nothing.
std::optional<std::filesystem::path> chosen_local_path(std::string_view answer);

}  // namespace shell_core::downloads
