// Hands a web view's download to the window's download handler.
#pragma once

#include "shell_platform/platform.hpp"

typedef struct _WebKitDownload WebKitDownload;

namespace shell_platform::gtk {

// From now on `handler` (copied) decides where `download` goes and hears, once,
// how it ended. A download that `requested` cancels is not reported again.
void follow_download(WebKitDownload* download, const DownloadHandler& handler);

}  // namespace shell_platform::gtk
