// The reach handler of a window that shows a Shop server's pages: it notes
// that the window's server answered, and sends the window back to the
// bootstrap page when a load cannot reach a server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "outage/outage_page.hpp"
#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::outage {

// The window's server as configured now; asked at every answer and failure,
// since the technician may change it.
using ServerBase = std::function<std::optional<std::string>()>;

// What one window knows of its server's reach. Event loop thread only, like
// the window's calls.
class ServerReach {
 public:
  ServerReach(shell_platform::Application& app, ServerBase server, OutageWindow window);

  // A page of `url` began to show with its server's answer.
  void answered(const std::string& url);
  // A load of `url` could not reach its server: the bootstrap page's
  // address to go to instead, or nothing for an address that is not on the
  // web. The return address is the failed one only when it is on the
  // window's server, and not when the way back to it failed already.
  std::optional<std::string> unreachable(const std::string& url);
  // The bootstrap page's address that brings the window back to `url` once
  // its server answers healthy, as after an outage: for a page of the
  // server whose process ended.
  std::string way_back(const std::string& url) const;
  // The bootstrap page's address that says the window's page keeps
  // stopping, with the way back to `url` for its Reload button.
  std::string stopped_page(const std::string& url, StopReason reason) const;
  // The window's server's origin now, if it has one.
  std::optional<std::string> server_origin() const;

 private:
  shell_platform::Application& app_;
  ServerBase server_;
  OutageWindow window_;
  // The origins of the window's servers that answered it in this run.
  std::set<std::string> reached_;
  // The address the window was last sent back towards, until a page of its
  // server answers.
  std::optional<std::string> returning_to_;
};

// The window's calls for `reach`. A failed load of any web address goes back
// to the bootstrap page, so the window never stays on the web view's error
// page.
shell_platform::ServerReachHandler server_reach_handler(std::shared_ptr<ServerReach> reach);

// The same for a reach of its own.
shell_platform::ServerReachHandler server_reach_handler(shell_platform::Application& app,
                                                        ServerBase server, OutageWindow window);

// The main window's server: the admin's own local server, the saved address
// on the other roles.
ServerBase main_window_server(shell_platform::Application& app, state::Role role);

}  // namespace shell_core::outage
