// Assembles the application for one role and runs it.
#pragma once

#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core {

// Builds the application for `role` on `runtime` and runs its event loop;
// returns the process exit status when the loop has ended.
int run(state::Role role, shell_platform::Runtime& runtime);

}  // namespace shell_core
