/*
 * Turns a page's request for a new window into actions on the TV window and refuses the request
 * itself.
 */
#include "windows/new_window.hpp"

#include "windows/fullscreen.hpp"
#include "windows/page_addresses.hpp"
#include "windows/tv_window.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {

shell_platform::NewWindowDecision on_admin_new_window(shell_platform::Application& app,
                                                      const std::string& address) {
  // Tested first, because such an address also passes the plain TV page test.
  if (is_tv_fullscreen_request(address)) {
    if (!app.has_window(kTvWindow)) open_tv_window(app);
    flip_fullscreen(app, kTvWindow);
  } else if (is_tv_page(address)) {
    open_tv_window(app);
  }
  return shell_platform::NewWindowDecision::deny;
}

}  // namespace shell_core::menu
