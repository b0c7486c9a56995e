/*
 * Flips a window's full-screen state and its menu bar together; the main window's toggle runs that
 * flip under a claim, then registers or unregisters Escape.
 */
#include "windows/fullscreen.hpp"

#include "windows/single_flight.hpp"
#include "windows/tv_shortcuts.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {
namespace {

constinit SingleFlight tv_toggle;

}  // namespace

void flip_fullscreen(shell_platform::Application& app, std::string_view label) {
  if (!app.has_window(label)) return;
  const bool fullscreen = !app.is_fullscreen(label).value_or(false);
  (void)app.set_fullscreen(label, fullscreen);
  (void)app.set_menu_visible(label, !fullscreen);
}

void toggle_tv_main_fullscreen(shell_platform::Application& app) {
  auto claim = tv_toggle.try_claim();
  if (!claim) return;
  flip_fullscreen(app, kMainWindow);
  // Read again rather than assumed, since the flip ignores failures: Escape must follow the state
  // the window reports.
  if (app.is_fullscreen(kMainWindow).value_or(false)) {
    (void)app.register_shortcut(kLeaveFullscreenKey);
  } else {
    (void)app.unregister_shortcut(kLeaveFullscreenKey);
  }
}

}  // namespace shell_core::menu
