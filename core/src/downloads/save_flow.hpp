// Offers a finished download with the save dialog and moves it where the
// person chose.
#pragma once

#include <filesystem>
#include <string>

#include "shell_platform/platform.hpp"

namespace shell_core::downloads {

// Waits for the save dialog, so it runs on a thread of its own, never on the
// event loop. `downloaded_file` is gone afterwards: moved to the chosen place,
// or deleted when the dialog is cancelled or the move fails (a failure also
// shows the save failure message). Only a file that was saved by a copy and
// could not be deleted after it stays, for the next admin start to clear.
void save_download(shell_platform::Application& app, const std::filesystem::path& downloaded_file,
                   const std::string& clean_name);

}  // namespace shell_core::downloads
