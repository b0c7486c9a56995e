// What each role's executable is called and where its per-user folders live.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::manifest {

// Product name, identifier, version and executable name of the role's program.
shell_platform::AppIdentity identity(state::Role role);

// "admin", "client" or "tv": the product segment of the update endpoint.
std::string_view product_path(state::Role role);

// The main window's first script on every page, telling the bootstrap page
// and the Shop server's UI that they run inside the shell:
//   window.__ORLO_SHELL__ = Object.freeze({ version: "2.0.0", role: "client" });
// Nothing when the version holds a control character (C0, DEL or C1), a
// double quote or a backslash, since it is placed in the script unescaped.
std::optional<std::string> identity_init_script(std::string_view version, state::Role role);

}  // namespace shell_core::manifest
