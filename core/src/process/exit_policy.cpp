/*
 * Maps the server's end to a decision and a failure to the next backoff status, keeping no state:
 * the attempt count lives in the caller's snapshot.
 */
#include "process/exit_policy.hpp"

#include <limits>

namespace shell_core::process {

ExitDecision decide_on_exit(std::optional<int> exit_code) {
  if (exit_code) {
    for (const auto& rule : kExitRules) {
      if (rule.exit_code == *exit_code) return rule.decision;
    }
  }
  return ExitDecision::restart_after_backoff;
}

std::uint64_t backoff_delay_ms(std::uint32_t attempt) {
  // Attempt 0 only comes from a counter that wrapped; treat it as the first.
  const std::uint32_t index = attempt == 0 ? 0 : attempt - 1;
  // Attempt 5 reads index 4, 16000 ms; attempt 6 is past the table and waits 30000 ms.
  return index < kBackoffDelaysMs.size() ? kBackoffDelaysMs[index] : kLongestBackoffMs;
}

StatusSnapshot backoff_after_failure(const StatusSnapshot& current) {
  std::uint32_t attempt = 1;
  if (current.status == SupervisorStatus::backoff &&
      current.attempt < std::numeric_limits<std::uint32_t>::max()) {
    attempt = current.attempt + 1;
  } else if (current.status == SupervisorStatus::backoff) {
    // Held at the maximum, since adding 1 would wrap to 0 and bring back the shortest delay.
    attempt = current.attempt;
  }
  return {SupervisorStatus::backoff, attempt, backoff_delay_ms(attempt)};
}

}  // namespace shell_core::process
