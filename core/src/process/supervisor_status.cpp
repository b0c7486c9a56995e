/*
 * Looks up a status's wire text by its enum number, so the names must stay in the enum's order.
 */
#include "process/supervisor_status.hpp"

#include <array>

namespace shell_core::process {

std::string_view wire_name(SupervisorStatus status) {
  static constexpr std::array<std::string_view, 5> kNames{"not-started", "starting", "running",
                                                          "backoff", "stopped"};
  return kNames.at(static_cast<std::size_t>(status));
}

}  // namespace shell_core::process
