/*
 * Checks the rules that turn a server's exit into the supervisor's next step. An exit code first
 * selects a decision; for a failure, the previous status snapshot then gives the next one, with
 * its attempt number and delay. The tests are tables of inputs and expected results and share no
 * state.
 */
#include "process/exit_policy.hpp"

#include <gtest/gtest.h>

namespace shell_core::process {
namespace {

// Only 0 and 86 have meanings of their own. The neighbours 85 and 87 show that 86 is matched
// exactly, not as part of a range.
TEST(ExitPolicy, EachExitCodeDecidesTheNextStep) {
  const struct {
    std::optional<int> code;
    ExitDecision decision;
  } cases[] = {
      {0, ExitDecision::stay_stopped},
      {86, ExitDecision::restart_now},
      {1, ExitDecision::restart_after_backoff},
      {85, ExitDecision::restart_after_backoff},
      {87, ExitDecision::restart_after_backoff},
      {255, ExitDecision::restart_after_backoff},
      {-1, ExitDecision::restart_after_backoff},
      {std::nullopt, ExitDecision::restart_after_backoff},  // a signal or a failed wait
  };
  for (const auto& c : cases) {
    // The -999 only labels the case without a code in a failure message.
    EXPECT_EQ(decide_on_exit(c.code), c.decision) << (c.code ? *c.code : -999);
  }
}

// Attempt 5 waits 1000 * 2^4 = 16000 ms; attempt 6 would reach 32000 and is cut to 30000. Attempt
// 0 counts like 1, and the largest attempt must still give the cap, although literal doubling
// would overflow there.
TEST(ExitPolicy, BackoffDelayDoublesFromOneSecondUpToHalfAMinute) {
  const struct {
    std::uint32_t attempt;
    std::uint64_t delay_ms;
  } cases[] = {{0, 1000},  {1, 1000},  {2, 2000},  {3, 4000},   {4, 8000},
               {5, 16000}, {6, 30000}, {7, 30000}, {32, 30000}, {4294967295u, 30000}};
  for (const auto& c : cases) EXPECT_EQ(backoff_delay_ms(c.attempt), c.delay_ms) << c.attempt;
}

TEST(ExitPolicy, ConsecutiveFailuresCountOnlyWhileInBackoff) {
  using S = SupervisorStatus;
  // The fields are status, attempt and delay. A failure in backoff adds one to the attempt, while
  // the other four states start at 1. The largest attempt stays where it is, since wrapping to 0
  // would bring back the short delay.
  const struct {
    StatusSnapshot before;
    StatusSnapshot after;
  } cases[] = {
      {{S::not_started, 0, 0}, {S::backoff, 1, 1000}},
      {{S::running, 0, 0}, {S::backoff, 1, 1000}},
      {{S::starting, 0, 0}, {S::backoff, 1, 1000}},
      {{S::stopped, 0, 0}, {S::backoff, 1, 1000}},
      {{S::backoff, 1, 1000}, {S::backoff, 2, 2000}},
      {{S::backoff, 5, 16000}, {S::backoff, 6, 30000}},
      {{S::backoff, 4294967295u, 30000}, {S::backoff, 4294967295u, 30000}},
  };
  for (const auto& c : cases) {
    const auto after = backoff_after_failure(c.before);
    EXPECT_EQ(after.status, c.after.status);
    EXPECT_EQ(after.attempt, c.after.attempt) << wire_name(c.before.status) << c.before.attempt;
    EXPECT_EQ(after.delay_ms, c.after.delay_ms);
  }
}

// Pins the exact spelling, including the hyphen in "not-started" where the enumerator has an
// underscore.
TEST(SupervisorStatusNames, AreTheWireForm) {
  EXPECT_EQ(wire_name(SupervisorStatus::not_started), "not-started");
  EXPECT_EQ(wire_name(SupervisorStatus::starting), "starting");
  EXPECT_EQ(wire_name(SupervisorStatus::running), "running");
  EXPECT_EQ(wire_name(SupervisorStatus::backoff), "backoff");
  EXPECT_EQ(wire_name(SupervisorStatus::stopped), "stopped");
}

}  // namespace
}  // namespace shell_core::process
