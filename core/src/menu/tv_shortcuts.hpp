// The TV role's global shortcuts: F11 toggles full-screen, Escape leaves it.
#pragma once

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

// F11 with no modifier, registered at setup in the TV role.
inline const shell_platform::Shortcut kFullscreenKey{"F11", 0};

// Called on the event loop thread for every press and release of a
// registered shortcut.
void on_tv_shortcut(shell_platform::Application& app, const shell_platform::Shortcut& shortcut,
                    shell_platform::KeyState state);

}  // namespace shell_core::menu
