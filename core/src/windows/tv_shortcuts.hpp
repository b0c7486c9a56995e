// The TV role's global shortcuts: F11 toggles full-screen, Escape leaves it.
#pragma once

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

// F11 with no modifier, registered at setup in the TV role.
inline const shell_platform::Shortcut kFullscreenKey{"F11", 0};
// Escape with no modifier, registered only while the main window is
// full-screen, so that it stays free for other programs otherwise.
inline const shell_platform::Shortcut kLeaveFullscreenKey{"Escape", 0};

// Called on the event loop thread for every press and release of a
// registered shortcut. A press is answered on a short-lived thread of its
// own, since the window queries it needs are served by the event loop.
void on_tv_shortcut(shell_platform::Application& app, const shell_platform::Shortcut& shortcut,
                    shell_platform::KeyState state);

// What a press does, on the thread it was handed to: nothing unless the main
// window is focused; F11 toggles full-screen, Escape does so only while the
// window is full-screen.
void answer_tv_key(shell_platform::Application& app, const shell_platform::Shortcut& shortcut);

}  // namespace shell_core::menu
