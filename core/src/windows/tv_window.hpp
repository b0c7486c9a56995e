// The admin's TV window: the Shop server's TV page in a window of its own,
// on the second monitor when there is one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/shell_config.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::menu {

// Opens the TV window on the configured server's "/tv", or focuses it when
// it is open already. Never full-screen here. A second request while one is
// being served is dropped; every failure is silent.
void open_tv_window(shell_platform::Application& app);

// The saved server address when there is one, else the admin's own server.
std::string tv_server_base(const config::ShellConfig& config);

// `base` without its trailing slashes, then "/tv"; nothing when that is not
// an absolute address.
std::optional<std::string> tv_page_address(std::string_view base);

// Where the TV window goes: the origin of the second monitor of two or more,
// of the only one, or nowhere in particular. Physical pixels, unconverted.
std::optional<shell_platform::Point> tv_window_position(
    const std::vector<shell_platform::Monitor>& monitors);

}  // namespace shell_core::menu
