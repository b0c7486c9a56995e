// What the admin main window does when one of its pages asks for a new
// window: the TV page opens (or toggles) the TV window; nothing else opens.
#pragma once

#include <string>

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

// On the event loop thread. A full-screen request for the TV page opens the
// TV window if needed and flips its full-screen state; a plain TV page
// request opens or focuses it. The answer is always a refusal, so the web
// view itself never opens a window.
shell_platform::NewWindowDecision on_admin_new_window(shell_platform::Application& app,
                                                      const std::string& address);

}  // namespace shell_core::menu
