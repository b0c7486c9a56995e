// The main window every role opens at setup, on the bootstrap page.
#pragma once

#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::lib {

inline constexpr std::string_view kMainWindow = "main";

// Label "main", the built-in "index.html", the role's title and inner size
// (admin 1100x800, client 1024x768, tv 1280x720) and the identity script
// when the version allows one. The admin's window stages and saves downloads
// itself; build its options once per process.
shell_platform::WindowOptions main_window_options(shell_platform::Application& app,
                                                  state::Role role);

}  // namespace shell_core::lib
