/*
 * Builds the menu of each role from item specs whose ids later come back in menu events. The
 * builders only create menus; setup installs them. The admin's builder also returns handles to its
 * two TV items, whose state changes while the program runs.
 */
#include "menu/role_menus.hpp"

#include <string>
#include <vector>

#include "menu/menu_ids.hpp"

namespace shell_core::menu {

using shell_platform::Error;
using shell_platform::MenuItemKind;
using shell_platform::MenuItemSpec;
using shell_platform::Result;

namespace {

enum class Initially { enabled, disabled };

// The last field is the checked state, which stays false for a plain item.
MenuItemSpec plain(std::string_view id, std::string_view label,
                   Initially state = Initially::enabled) {
  return {std::string(id), std::string(label), MenuItemKind::plain, state == Initially::enabled,
          false};
}

MenuItemSpec unchecked_check(std::string_view id, std::string_view label, Initially state) {
  return {std::string(id), std::string(label), MenuItemKind::check, state == Initially::enabled,
          false};
}

// The labels are exact: three full stops, and "window" in lower case.
constexpr std::string_view kCheckUpdatesLabel = "Check for Updates...";

}  // namespace

// Both TV items start disabled and stay so unless the background task enables them.
Result<AdminMenu> build_admin_menu(shell_platform::Application& app) {
  auto menu = app.create_menu({
      plain(kOpenTvWindow, "Open TV window", Initially::disabled),
      unchecked_check(kToggleTvFullscreen, "Toggle TV Full Screen", Initially::disabled),
      plain(kCheckUpdates, kCheckUpdatesLabel),
  });
  if (!menu) return menu.error();
  AdminMenu admin{menu.value(), menu.value()->item(kOpenTvWindow),
                  menu.value()->item(kToggleTvFullscreen)};
  // Checked here so that the background task, which is handed both items, never receives a null
  // one.
  if (!admin.open_tv_window || !admin.toggle_tv_fullscreen) {
    return Error{"the admin menu lacks its TV items"};
  }
  return admin;
}

Result<std::shared_ptr<shell_platform::Menu>> build_client_menu(shell_platform::Application& app) {
  return app.create_menu({
      plain(kChangeServer, "Change Server Address..."),
      plain(kCheckUpdates, kCheckUpdatesLabel),
  });
}

// Uses kToggleFullscreen, the one full-screen id the tv role acts on; kToggleTvFullscreen would be
// ignored there.
Result<std::shared_ptr<shell_platform::Menu>> build_tv_menu(shell_platform::Application& app) {
  return app.create_menu({
      plain(kToggleFullscreen, "Toggle Full Screen"),
      plain(kCheckUpdates, kCheckUpdatesLabel),
  });
}

}  // namespace shell_core::menu
