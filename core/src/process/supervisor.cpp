// A supervisor that is never started. Starting, restarting and ending the
// server arrive with the process modules.
#include "process/supervisor.hpp"

namespace shell_core::process {

struct Supervisor::State {
  mutable std::mutex mutex;
  LaunchPlan plan;
  StatusSnapshot status;
};

Supervisor::Supervisor(LaunchPlan plan)
    : state_(std::make_shared<State>()),
      shutting_down_(std::make_shared<std::atomic<bool>>(false)) {
  state_->plan = std::move(plan);
}

void Supervisor::set_plan(LaunchPlan plan) {
  std::lock_guard lock(state_->mutex);
  if (state_->status.status == SupervisorStatus::not_started) state_->plan = std::move(plan);
}

void Supervisor::ensure_started(shell_platform::Application& /*app*/) {}

StatusSnapshot Supervisor::current_status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

void Supervisor::shutdown() {
  shutting_down_->store(true);
}

}  // namespace shell_core::process
