// Full-screen control: any window by its label, and the TV role's main
// window together with the Escape key that leaves it.
#pragma once

#include <string_view>

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

// Flips the window's full-screen state; its menu bar is hidden while it is
// full-screen and shown again after. A window whose state cannot be read is
// taken to be windowed. A missing window or a failed change does nothing.
// Not guarded: its admin callers all run on the event loop thread.
void flip_fullscreen(shell_platform::Application& app, std::string_view label);

// The TV role's toggle of its main window, from the menu and from F11 and
// Escape on their own threads. Escape is claimed from the rest of the system
// only while the window is full-screen. A toggle requested while another one
// runs is dropped.
void toggle_tv_main_fullscreen(shell_platform::Application& app);

}  // namespace shell_core::menu
