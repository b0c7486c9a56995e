// The reach handler of a window that shows a Shop server's pages: it notes
// that the window's server answered, and sends the window back to the
// bootstrap page when a load cannot reach a server.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "outage/outage_page.hpp"
#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::outage {

// The window's server as configured now; asked at every answer and failure,
// since the technician may change it.
using ServerBase = std::function<std::optional<std::string>()>;

// Event loop thread only, like the window's calls. A failed load of any web
// address goes back to the bootstrap page, so the window never stays on the
// web view's error page; the return address is the failed one only when it
// is on the window's server.
shell_platform::ServerReachHandler server_reach_handler(shell_platform::Application& app,
                                                        ServerBase server, OutageWindow window);

// The main window's server: the admin's own local server, the saved address
// on the other roles.
ServerBase main_window_server(shell_platform::Application& app, state::Role role);

}  // namespace shell_core::outage
