// What each role's executable is called and where its per-user folders live.
#pragma once

#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::manifest {

// Product name, identifier, version and executable name of the role's program.
shell_platform::AppIdentity identity(state::Role role);

// "admin", "client" or "tv": the product segment of the update endpoint.
std::string_view product_path(state::Role role);

}  // namespace shell_core::manifest
