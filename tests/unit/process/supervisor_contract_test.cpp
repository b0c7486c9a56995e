// The server's side of the supervisor's contract, with real servers, on
// both systems (built into the Linux and the Windows supervisor tests): how
// each way a server ends leads to the next status and the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "os/files.hpp"
#include "supervisor_fixture.hpp"

namespace shell_core::process {
namespace {

using namespace orlo_test;

class SupervisorContract : public SupervisorFixture {};

TEST_F(SupervisorContract, EachWayTheServerEndsLeadsWhereItShould) {
  const struct {
    const char* what;
    LaunchPlan server;
    std::vector<std::string> statuses;  // emitted, in order, until it settles
  } cases[] = {
      {"exit 0 stops for good", server_exiting_with(0), {kRunning, kStopped}},
      {"exit 86 starts it again at once",
       server_asking_once_to_start_again(),
       {kRunning, kStarting, kRunning, kStopped}},
      {"any other code backs off", server_exiting_with(3), {kRunning, kBackoff}},
      {"an end without a code of its own backs off",
       server_ending_abnormally(),
       {kRunning, kBackoff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    FakeApplication case_app{folder.path()};
    Supervisor fresh{c.server};
    fresh.ensure_started(case_app);
    EXPECT_TRUE(wait_until([&] { return emitted_to(case_app) == c.statuses; }))
        << testing::PrintToString(emitted_to(case_app));
    const auto settled = fresh.current_status();
    if (c.statuses.back() == kBackoff) {
      EXPECT_EQ(settled.status, SupervisorStatus::backoff);
      EXPECT_EQ(settled.attempt, 1u);
      EXPECT_EQ(settled.delay_ms, 1000u);
    } else {
      EXPECT_EQ(settled.status, SupervisorStatus::stopped);
      // Connect after a clean exit starts nothing.
      fresh.ensure_started(case_app);
      EXPECT_EQ(emitted_to(case_app), c.statuses);
    }
    // One spawn banner per start, naming the program.
    const std::string text = read_file(log_file_of(folder.path()));
    const auto starts = std::count(c.statuses.begin(), c.statuses.end(), kRunning);
    EXPECT_EQ(count(text, "--- spawn "), static_cast<std::size_t>(starts)) << text;
    EXPECT_EQ(count(text, " UTC program=" + os::path_text(c.server.program) + " ---\n"),
              static_cast<std::size_t>(starts))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^--- spawn \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC program=)")))
        << text;
    fresh.shutdown();
  }
}

TEST_F(SupervisorContract, AFailingServerIsStartedAgainAfterOneSecondEachTime) {
  supervisor.set_plan(server_exiting_with(3));
  supervisor.ensure_started(app);
  // Three cycles; the counter stays at 1 because each start succeeded.
  std::vector<StatusSnapshot> backoffs;
  ASSERT_TRUE(wait_until([&] {
    const auto now = supervisor.current_status();
    if (now.status == SupervisorStatus::backoff) backoffs.push_back(now);
    return emitted().size() >= 6;
  }));
  ASSERT_FALSE(backoffs.empty());
  for (const auto& backoff : backoffs) {
    EXPECT_EQ(backoff.attempt, 1u);
    EXPECT_EQ(backoff.delay_ms, 1000u);
  }
  const auto statuses = emitted();
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i], i % 2 == 0 ? kRunning : kBackoff) << i;
  }
  // Both streams reach the log.
  EXPECT_TRUE(wait_for_log("out line\n"));
  EXPECT_TRUE(wait_for_log("err line\n"));
}

}  // namespace
}  // namespace shell_core::process
