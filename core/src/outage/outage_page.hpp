// The bootstrap page's address when a window comes back to it because a load
// could not reach its server. The page reads three query pairs:
//
//   outage=1    the window had shown pages of this server in this run, so the
//               page keeps retrying until the server is back
//   return=...  the address to go back to, only when it is on the server's
//               origin (the page checks this again)
//   window=tv   the admin's TV window, which goes back to the server's TV page
//
// A window whose page keeps dying comes to the page with "stopped=" and why
// (crashed, memory, ended), and "return=" as above: the page then says so
// and waits for a person to press its Reload button.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell_core::outage {

enum class OutageWindow { main, admin_tv };

struct FailedLoad {
  std::string url;                         // the address whose load failed
  std::optional<std::string> server_base;  // the window's server, as configured
  bool server_reached = false;             // the window has shown a page of that server in this run
};

// `bootstrap_page` (the built-in "index.html") followed by the query above.
std::string outage_page_address(std::string_view bootstrap_page, const FailedLoad& failed,
                                OutageWindow window);

// Why a window's page stopped, as the page reads it.
enum class StopReason { crashed, memory, ended };

// `bootstrap_page` with "stopped=" the reason, and the way back to
// `stopped.url` when that is on the window's server.
std::string stopped_page_address(std::string_view bootstrap_page, const FailedLoad& stopped,
                                 StopReason reason);

}  // namespace shell_core::outage
