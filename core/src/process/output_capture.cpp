/*
 * Keeps the milestones of the current start attempt and at most one failure from the attempt
 * before. begin_attempt hands out a new shared list to be filled through record, and
 * milestones_snapshot copies from it. Each class guards its members with its own mutex.
 */
#include "process/output_capture.hpp"

#include <algorithm>

namespace shell_core::process {

void MilestoneList::record(BootMilestone milestone) {
  std::lock_guard lock(mutex_);
  if (milestones_.size() < kMilestonesPerAttempt) milestones_.push_back(std::move(milestone));
}

std::vector<BootMilestone> MilestoneList::copy() const {
  std::lock_guard lock(mutex_);
  return milestones_;
}

std::optional<BootMilestone> MilestoneList::newest_failure() const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(milestones_.rbegin(), milestones_.rend(),
                                  [](const BootMilestone& m) { return m.state == "fail"; });
  if (found == milestones_.rend()) return std::nullopt;
  return *found;
}

OutputCapture::OutputCapture() : current_(std::make_shared<MilestoneList>()) {}

std::shared_ptr<MilestoneList> OutputCapture::begin_attempt() {
  std::lock_guard lock(mutex_);
  // Read before the list is replaced. An attempt without a failure clears the older one, so no
  // failure is carried past the following attempt.
  last_failure_ = current_->newest_failure();
  current_ = std::make_shared<MilestoneList>();
  return current_;
}

std::vector<BootMilestone> OutputCapture::milestones_snapshot() const {
  std::lock_guard lock(mutex_);
  auto milestones = current_->copy();
  if (milestones.empty() && last_failure_) milestones.push_back(*last_failure_);
  return milestones;
}

}  // namespace shell_core::process
