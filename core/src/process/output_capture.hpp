// The boot milestones of the server's start attempts, as the bootstrap page
// reads them.
//
// Lock order: the capture's mutex, then a list's mutex. The supervisor's
// state mutex is never held together with either.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "process/boot_milestone.hpp"

namespace shell_core::process {

inline constexpr std::size_t kMilestonesPerAttempt = 64;

// One start attempt's milestones, in the order they were recorded. Shared by
// the attempt's standard-output reader and the supervisor; safe from any
// thread.
class MilestoneList {
 public:
  // Appends while the list holds fewer than kMilestonesPerAttempt; later
  // milestones are dropped.
  void record(BootMilestone milestone);
  std::vector<BootMilestone> copy() const;
  // The newest milestone whose state is exactly "fail".
  std::optional<BootMilestone> newest_failure() const;

 private:
  mutable std::mutex mutex_;
  std::vector<BootMilestone> milestones_;
};

// The current attempt's list and the last failure of the attempt before it.
// Safe from any thread.
class OutputCapture {
 public:
  OutputCapture();

  // Sets the current list's newest failure aside and makes a new, empty list
  // current. A reader of an older attempt keeps recording into its own list,
  // which nobody reads any more.
  std::shared_ptr<MilestoneList> begin_attempt();

  // The current list; when it is empty, the previous attempt's failure alone
  // (or nothing), so a page polling during a restart still sees why the last
  // attempt failed.
  std::vector<BootMilestone> milestones_snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::optional<BootMilestone> last_failure_;
  std::shared_ptr<MilestoneList> current_;
};

}  // namespace shell_core::process
