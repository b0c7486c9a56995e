// The one value in managed state: the role and the server supervisor.
#pragma once

#include "process/supervisor.hpp"
#include "state/role.hpp"

namespace shell_core::state {

// Created once in `run`, before the application is assembled; never replaced.
// Everything that changes lives inside the supervisor's guarded parts.
struct AppState {
  process::Supervisor supervisor;
  Role role;
};

}  // namespace shell_core::state
