// The flat menu bar of each role: top-level items only, no accelerators.
#pragma once

#include <memory>

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

struct AdminMenu {
  std::shared_ptr<shell_platform::Menu> menu;
  // The two TV items; the admin background task changes their state.
  std::shared_ptr<shell_platform::MenuItem> open_tv_window;
  std::shared_ptr<shell_platform::MenuItem> toggle_tv_fullscreen;
};

// "Open TV window" (disabled), "Toggle TV Full Screen" (check item, disabled,
// unchecked), "Check for Updates...".
shell_platform::Result<AdminMenu> build_admin_menu(shell_platform::Application& app);

// "Change Server Address...", "Check for Updates...".
shell_platform::Result<std::shared_ptr<shell_platform::Menu>> build_client_menu(
    shell_platform::Application& app);

// "Toggle Full Screen", "Check for Updates...". Also the admin's TV window
// gets one of its own.
shell_platform::Result<std::shared_ptr<shell_platform::Menu>> build_tv_menu(
    shell_platform::Application& app);

}  // namespace shell_core::menu
