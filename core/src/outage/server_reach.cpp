/*
 * Remembers, for one window, which server origins have answered and where the window was last sent
 * back towards, and turns a failed load into a bootstrap page address. An answer from the
 * configured server records its origin and clears the pending return; a later failure reads both.
 * The server is asked for through a callback whenever it is needed, so a changed setting counts
 * from the next call.
 */
#include "outage/server_reach.hpp"

#include "config/config_file.hpp"
#include "outage/http_origin.hpp"

namespace shell_core::outage {
namespace {

constexpr std::string_view kAdminServer = "http://127.0.0.1:4200";

}  // namespace

ServerReach::ServerReach(shell_platform::Application& app, ServerBase server, OutageWindow window)
    : app_(app), server_(std::move(server)), window_(window) {}

std::optional<std::string> ServerReach::server_origin() const {
  const auto base = server_();
  return base ? http_origin(*base) : std::nullopt;
}

void ServerReach::answered(const std::string& url) {
  const auto origin = http_origin(url);
  // An answer from another origin changes nothing, so a pending return is not forgotten because of
  // it.
  if (!origin || origin != server_origin()) return;
  reached_.insert(*origin);
  returning_to_.reset();
}

std::optional<std::string> ServerReach::unreachable(const std::string& url) {
  if (!http_origin(url)) return std::nullopt;
  auto base = server_();
  const auto origin = base ? http_origin(*base) : std::nullopt;
  // A server that answers its health but not this page would otherwise
  // send the window round in a tight loop: the way back is the entry path.
  const bool failed_again = returning_to_ == url;
  // The first failure of an address stores it and offers it as the return. A second one before an
  // answer offers none and clears the memory, so a third offers it again.
  returning_to_ = failed_again ? std::nullopt : std::optional(url);
  // Withholding the base is what drops "return=", while "outage=1" still follows the real server.
  const FailedLoad failed{url, failed_again ? std::nullopt : base,
                          origin && reached_.contains(*origin)};
  return outage_page_address(app_.page_url("index.html"), failed, window_);
}

std::string ServerReach::way_back(const std::string& url) const {
  const auto base = server_();
  const auto origin = base ? http_origin(*base) : std::nullopt;
  return outage_page_address(app_.page_url("index.html"),
                             FailedLoad{url, base, origin && reached_.contains(*origin)}, window_);
}

std::string ServerReach::stopped_page(const std::string& url, StopReason reason) const {
  return stopped_page_address(app_.page_url("index.html"), FailedLoad{url, server_(), false},
                              reason);
}

shell_platform::ServerReachHandler server_reach_handler(std::shared_ptr<ServerReach> reach) {
  shell_platform::ServerReachHandler handler;
  handler.answered = [reach](const std::string& url) { reach->answered(url); };
  handler.unreachable = [reach](const std::string& url) { return reach->unreachable(url); };
  return handler;
}

shell_platform::ServerReachHandler server_reach_handler(shell_platform::Application& app,
                                                        ServerBase server, OutageWindow window) {
  return server_reach_handler(std::make_shared<ServerReach>(app, std::move(server), window));
}

ServerBase main_window_server(shell_platform::Application& app, state::Role role) {
  if (role == state::Role::admin) {
    return [] { return std::optional<std::string>(kAdminServer); };
  }
  // Holds `app` by reference, so it must outlive the returned callback.
  return [&app] { return config::read_config(app).serverUrl; };
}

}  // namespace shell_core::outage
