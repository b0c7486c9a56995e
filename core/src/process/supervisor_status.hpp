// The supervisor's statuses and their wire names.
#pragma once

#include <cstdint>
#include <string_view>

namespace shell_core::process {

enum class SupervisorStatus : std::uint8_t {
  not_started = 0,
  starting = 1,
  running = 2,
  backoff = 3,
  stopped = 4,
};

// "not-started", "starting", "running", "backoff", "stopped": what
// `server_status` answers and the status event carries.
std::string_view wire_name(SupervisorStatus status);

struct StatusSnapshot {
  SupervisorStatus status = SupervisorStatus::not_started;
  std::uint32_t attempt = 0;   // meaningful only in backoff
  std::uint64_t delay_ms = 0;  // meaningful only in backoff
};

}  // namespace shell_core::process
