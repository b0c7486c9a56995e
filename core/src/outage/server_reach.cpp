#include "outage/server_reach.hpp"

#include <memory>
#include <set>

#include "config/config_file.hpp"
#include "outage/http_origin.hpp"

namespace shell_core::outage {
namespace {

constexpr std::string_view kAdminServer = "http://127.0.0.1:4200";

std::optional<std::string> server_origin(const ServerBase& server) {
  const auto base = server();
  return base ? http_origin(*base) : std::nullopt;
}

// What a window's handler remembers; loop thread only.
struct Reach {
  // The origins of the window's servers that answered it in this run.
  std::set<std::string> reached;
  // The address the window was last sent back towards, until a page of its
  // server answers.
  std::optional<std::string> returning_to;
};

}  // namespace

shell_platform::ServerReachHandler server_reach_handler(shell_platform::Application& app,
                                                        ServerBase server, OutageWindow window) {
  auto reach = std::make_shared<Reach>();
  shell_platform::ServerReachHandler handler;
  handler.answered = [server, reach](const std::string& url) {
    const auto origin = http_origin(url);
    if (!origin || origin != server_origin(server)) return;
    reach->reached.insert(*origin);
    reach->returning_to.reset();
  };
  handler.unreachable = [&app, server, reach,
                         window](const std::string& url) -> std::optional<std::string> {
    if (!http_origin(url)) return std::nullopt;
    auto base = server();
    const auto origin = base ? http_origin(*base) : std::nullopt;
    // A server that answers its health but not this page would otherwise
    // send the window round in a tight loop: the way back is the entry path.
    const bool failed_again = reach->returning_to == url;
    reach->returning_to = failed_again ? std::nullopt : std::optional(url);
    const FailedLoad failed{url, failed_again ? std::nullopt : base,
                            origin && reach->reached.contains(*origin)};
    return outage_page_address(app.page_url("index.html"), failed, window);
  };
  return handler;
}

ServerBase main_window_server(shell_platform::Application& app, state::Role role) {
  if (role == state::Role::admin) {
    return [] { return std::optional<std::string>(kAdminServer); };
  }
  return [&app] { return config::read_config(app).serverUrl; };
}

}  // namespace shell_core::outage
