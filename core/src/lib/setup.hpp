// The setup step: runs once on the event loop thread when the loop is ready,
// before any window exists.
#pragma once

#include <memory>

#include "shell_platform/platform.hpp"
#include "state/app_state.hpp"
#include "state/role.hpp"

namespace shell_core::lib {

// Places `state` in managed state, installs the role's menu and does the
// role's own preparation, then opens the main window. A menu or window that
// cannot be made is the error that stops start-up; a shortcut that cannot be
// registered is not.
shell_platform::Result<void> set_up(shell_platform::Application& app, state::Role role,
                                    std::shared_ptr<state::AppState> state);

}  // namespace shell_core::lib
