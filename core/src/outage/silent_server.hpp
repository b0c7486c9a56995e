// A window whose server has gone silent. A host that is switched off or
// unplugged drops packets instead of refusing them, and the web engine then
// waits minutes for a page, showing the old one as if nothing were pending.
// So once a top-level load of the window's server has waited 10 s without an
// answer, the shell asks the server's health route itself, with a 2 s limit:
// a server that answers healthy (or in recovery mode) is only slow and is
// asked again every 10 s while the load still waits; any other outcome sends
// the window to the bootstrap page as for a refused connection, with the
// waiting address to return to.
//
// Event loop thread only, like the window's calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "outage/server_reach.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::outage {

class SilentServerWatch : public std::enable_shared_from_this<SilentServerWatch> {
 public:
  static constexpr std::chrono::milliseconds kCheckAfter{10000};
  static constexpr std::chrono::milliseconds kHealthLimit{2000};

  SilentServerWatch(shell_platform::Application& app, std::string label,
                    std::shared_ptr<ServerReach> reach);

  // The window's calls: a top-level load of `url` waits for its answer; it
  // no longer does.
  void waiting(const std::string& url);
  void settled();

 private:
  void check_after_a_while();
  void check(std::uint64_t load);
  void judge(std::uint64_t load, const std::optional<shell_platform::HttpAnswer>& answer);

  shell_platform::Application& app_;
  std::string label_;
  std::shared_ptr<ServerReach> reach_;
  // Counts the loads told, so that a check of one that has settled since
  // does nothing.
  std::uint64_t load_ = 0;
  std::optional<std::string> waiting_;
};

// The calls of the window `label` for `reach`, with a watch of its
// server's silence as well.
shell_platform::ServerReachHandler watch_server(shell_platform::Application& app, std::string label,
                                                std::shared_ptr<ServerReach> reach);

}  // namespace shell_core::outage
