/*
 * Checks how milestones are kept per start attempt. OutputCapture hands out a new MilestoneList
 * for each attempt, the holder records into it, and milestones_snapshot shows the newest list.
 * While that list is still empty, the snapshot falls back to the newest failure of the attempt
 * just before, if there was one.
 */
#include "process/output_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace shell_core::process {
namespace {

BootMilestone step(std::string name, std::string state = "ok") {
  return {std::move(name), std::move(state), std::nullopt, std::nullopt};
}

TEST(OutputCapture, NothingBeforeTheFirstAttempt) {
  OutputCapture capture;
  EXPECT_TRUE(capture.milestones_snapshot().empty());
}

TEST(OutputCapture, SnapshotIsTheCurrentAttemptInRecordingOrder) {
  OutputCapture capture;
  auto list = capture.begin_attempt();
  list->record(spawn_succeeded());
  list->record(step("db-open", "start"));
  list->record(step("db-open"));
  EXPECT_EQ(capture.milestones_snapshot(),
            (std::vector{spawn_succeeded(), step("db-open", "start"), step("db-open")}));
}

// The first attempt holds two failures and then a success. Until the second attempt records
// something, the snapshot shows only "startup", the later of the two failures; the first record of
// the new attempt replaces it.
TEST(OutputCapture, ANewAttemptHidesThePreviousOnesButKeepsItsNewestFailure) {
  OutputCapture capture;
  auto first = capture.begin_attempt();
  first->record(step("migrate", "fail"));
  first->record(step("startup", "fail"));
  first->record(step("services", "ok"));

  auto second = capture.begin_attempt();
  EXPECT_EQ(capture.milestones_snapshot(), std::vector{step("startup", "fail")});

  second->record(spawn_succeeded());
  EXPECT_EQ(capture.milestones_snapshot(), std::vector{spawn_succeeded()});

  // An older attempt's reader still records, into a list nobody reads.
  first->record(step("late"));
  EXPECT_EQ(capture.milestones_snapshot(), std::vector{spawn_succeeded()});
}

// The failure is two attempts back and the attempt between them succeeded, so the empty third
// attempt has nothing to fall back on.
TEST(OutputCapture, OnlyTheAttemptJustBeforeCountsAsLastFailure) {
  OutputCapture capture;
  capture.begin_attempt()->record(spawn_failed("No such file or directory"));
  capture.begin_attempt()->record(spawn_succeeded());
  capture.begin_attempt();
  EXPECT_TRUE(capture.milestones_snapshot().empty());
}

TEST(OutputCapture, FailureMeansExactlyTheStateFail) {
  OutputCapture capture;
  capture.begin_attempt()->record(step("x", "FAIL"));
  capture.begin_attempt();
  EXPECT_TRUE(capture.milestones_snapshot().empty());
}

// Of the records "0" to "69", the last six are dropped, so the newest one kept is "63".
TEST(MilestoneList, KeepsTheFirst64AndDropsTheRest) {
  MilestoneList list;
  for (int i = 0; i < 70; ++i) list.record(step(std::to_string(i)));
  const auto kept = list.copy();
  ASSERT_EQ(kept.size(), kMilestonesPerAttempt);
  EXPECT_EQ(kept.front().step, "0");
  EXPECT_EQ(kept.back().step, "63");
}

TEST(OutputCapture, ReadersRecordWhileTheSupervisorBeginsAttempts) {
  OutputCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&capture] {
      for (int i = 0; i < 500; ++i) {
        auto list = capture.begin_attempt();
        list->record(step("spawn", i % 2 ? "ok" : "fail"));
        (void)capture.milestones_snapshot();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each list gets one record at most, so whichever attempt came last, the snapshot holds its own
  // record, the failure before it, or nothing.
  EXPECT_LE(capture.milestones_snapshot().size(), 1u);
}

}  // namespace
}  // namespace shell_core::process
