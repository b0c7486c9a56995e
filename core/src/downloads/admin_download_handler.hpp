// The admin main window's download handler: stages each download in the
// staging folder under a unique clean name, then offers it for saving.
#pragma once

#include "shell_platform/platform.hpp"

namespace shell_core::downloads {

// Both calls run on the event loop thread and return at once; the save
// dialog and every message run on threads of their own, which use `app`
// until they end.
//
// The handler owns the sequence numbers and the pending downloads: build it
// once, for the admin main window, so staged names stay unique for the life
// of the process.
shell_platform::DownloadHandler admin_download_handler(shell_platform::Application& app);

}  // namespace shell_core::downloads
