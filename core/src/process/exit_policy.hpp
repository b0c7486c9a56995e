// What the supervisor does when the server ends, and how long it waits
// before trying again after a failure. The server's side of this contract:
// exit 0 to stay stopped, exit 86 to be started again at once; any other end
// is a failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "process/supervisor_status.hpp"

namespace shell_core::process {

enum class ExitDecision { stay_stopped, restart_now, restart_after_backoff };

struct ExitRule {
  int exit_code;
  ExitDecision decision;
  SupervisorStatus status;  // the status the supervisor moves to
};

inline constexpr std::array<ExitRule, 2> kExitRules{{
    {0, ExitDecision::stay_stopped, SupervisorStatus::stopped},
    {86, ExitDecision::restart_now, SupervisorStatus::starting},
}};

// The rule for an exit code; an end without one (a signal, a failed wait)
// and every other code mean restart after a back-off.
ExitDecision decide_on_exit(std::optional<int> exit_code);

// Delay before the nth consecutive failed attempt is retried: doubling from
// one second, then half a minute for every attempt after these. There is no
// limit on the number of attempts.
inline constexpr std::array<std::uint64_t, 5> kBackoffDelaysMs{1000, 2000, 4000, 8000, 16000};
inline constexpr std::uint64_t kLongestBackoffMs = 30000;

std::uint64_t backoff_delay_ms(std::uint32_t attempt);

// The backoff status after a failure seen in status `current`: failures
// that follow each other while in backoff count up; any other status starts
// the count again at 1.
StatusSnapshot backoff_after_failure(const StatusSnapshot& current);

}  // namespace shell_core::process
