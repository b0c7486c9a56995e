// What a chosen menu item does, by its id and the process's role.
#pragma once

#include <string_view>

#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::menu {

// Called on the event loop thread for an item chosen in any window. `role` is
// the process's, captured when the handler was installed.
void on_menu_event(shell_platform::Application& app, state::Role role, std::string_view id);

}  // namespace shell_core::menu
