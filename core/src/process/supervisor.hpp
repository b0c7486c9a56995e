// The Shop server supervisor: starts the server from the launch plan, keeps
// it alive by its exit codes, and ends its process tree on shutdown.
//
// A handle on shared parts: copies share the same supervisor. Every member
// may be called from any thread. The supervisor's own threads (a waiter per
// started child, a timer per scheduled restart, two output readers per
// child) hold copies of the handle.
//
// Locks: the state mutex and the capture's mutex are never held together;
// neither is held across starting, waiting for or killing a process, a
// sleep, a log write or an event.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "os/server_process.hpp"
#include "process/boot_milestone.hpp"
#include "process/launch_plan.hpp"
#include "process/output_capture.hpp"
#include "process/supervisor_status.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::process {

// The application-wide event carrying each new status as a JSON string.
inline constexpr std::string_view kStatusEvent = "shell://server-status";

class Supervisor {
 public:
  explicit Supervisor(LaunchPlan plan);

  // Replaces the plan while the supervisor is not-started; later, ignored.
  void set_plan(LaunchPlan plan);

  // Runs one start attempt on the calling thread when not-started and
  // returns when it has finished, started or not; otherwise does nothing.
  // `app` receives the status events and names the log folder; it must stay
  // usable until `shutdown` has returned.
  void ensure_started(shell_platform::Application& app);

  StatusSnapshot current_status() const;

  // The current start attempt's boot milestones (see OutputCapture).
  std::vector<BootMilestone> milestones_snapshot() const;

  // Sets the shutdown flag first, so no later start attempt does anything;
  // then ends a recorded server's process tree, and everything else the
  // containment holds, and waits until it is gone. When it returns, no
  // thread of the supervisor uses the application any more. Safe to call
  // more than once.
  void shutdown();

  // Calls off a shutdown for a process that goes on after all (an update
  // whose swap failed): start attempts work again, restarts scheduled before
  // stay void, and a server that was started before the shutdown (the
  // status is neither not-started nor stopped) starts again on the calling
  // thread.
  void resume(shell_platform::Application& app);

 private:
  struct State;

  // `scheduled_in`: the resume count when a delayed restart was scheduled.
  void attempt_start(shell_platform::Application& app,
                     std::optional<std::uint64_t> scheduled_in = std::nullopt);
  void fail_attempt(shell_platform::Application& app, const LaunchPlan& plan,
                    const std::filesystem::path& log, MilestoneList& milestones,
                    const std::string& error);
  void watch_child(shell_platform::Application& app, std::shared_ptr<os::ServerProcess> server);
  void restart_after(shell_platform::Application& app, std::uint64_t delay_ms);
  void end_tree_holding_server(os::ServerProcess& server);

  std::shared_ptr<State> state_;
  std::shared_ptr<OutputCapture> capture_;
  std::shared_ptr<std::atomic<bool>> shutting_down_;
};

}  // namespace shell_core::process
