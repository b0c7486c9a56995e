// The Shop server supervisor: starts the server from the launch plan, keeps
// it alive by its exit codes, and ends its process tree on shutdown.
//
// A handle on shared parts: copies share the same supervisor. Every member
// may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "process/launch_plan.hpp"
#include "process/supervisor_status.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::process {

class Supervisor {
 public:
  explicit Supervisor(LaunchPlan plan);

  // Replaces the plan while the supervisor is not-started; later, ignored.
  void set_plan(LaunchPlan plan);

  // Runs one start attempt on the calling thread when not-started; otherwise
  // does nothing.
  void ensure_started(shell_platform::Application& app);

  StatusSnapshot current_status() const;

  // Sets the shutdown flag, then ends a recorded server's process tree and
  // waits until it is gone.
  void shutdown();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<bool>> shutting_down_;
};

}  // namespace shell_core::process
