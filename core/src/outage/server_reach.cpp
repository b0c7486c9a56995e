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

}  // namespace

shell_platform::ServerReachHandler server_reach_handler(shell_platform::Application& app,
                                                        ServerBase server, OutageWindow window) {
  // The origins of the window's servers that answered it in this run.
  auto reached = std::make_shared<std::set<std::string>>();
  shell_platform::ServerReachHandler handler;
  handler.answered = [server, reached](const std::string& url) {
    const auto origin = http_origin(url);
    if (origin && origin == server_origin(server)) reached->insert(*origin);
  };
  handler.unreachable = [&app, server, reached,
                         window](const std::string& url) -> std::optional<std::string> {
    if (!http_origin(url)) return std::nullopt;
    const auto base = server();
    const auto origin = base ? http_origin(*base) : std::nullopt;
    const FailedLoad failed{url, base, origin && reached->contains(*origin)};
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
