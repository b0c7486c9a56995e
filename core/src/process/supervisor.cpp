#include "process/supervisor.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "process/exit_policy.hpp"
#include "process/log_banners.hpp"
#include "process/log_location.hpp"
#include "process/log_sink.hpp"
#include "process/output_reader.hpp"
#include "process/utc_time.hpp"

namespace shell_core::process {

namespace {
constexpr std::string_view kNoPlan = "no server launch plan";
constexpr std::string_view kNoDataDirectory = "data directory could not be resolved";
// How long shutdown waits for the supervisor's threads to settle once the
// tree is gone; they normally need milliseconds.
constexpr auto kSettleLimit = std::chrono::seconds(10);
}  // namespace

struct Supervisor::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  LaunchPlan plan;
  // The running child; cleared when it has ended.
  std::shared_ptr<os::ServerProcess> server;
  StatusSnapshot status;
  // A kill in progress on the recorded child: its waiter holds off releasing
  // it, so its process id cannot be handed to another process meanwhile.
  int kills_in_progress = 0;
  // Start attempts under way and waiters of live children: the threads that
  // may still use the application.
  int busy = 0;
  // Shutdowns called off by `resume`; a restart scheduled before one is void.
  std::uint64_t resumes = 0;
};

namespace {

// Counts the calling thread as busy for its scope.
class BusyScope {
 public:
  BusyScope(std::mutex& mutex, std::condition_variable& changed, int& busy, bool already_counted)
      : mutex_(mutex), changed_(changed), busy_(busy) {
    if (!already_counted) {
      std::lock_guard lock(mutex_);
      ++busy_;
    }
  }
  ~BusyScope() {
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    changed_.notify_all();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& changed_;
  int& busy_;
};

void emit_status(shell_platform::Application& app, SupervisorStatus status) {
  app.emit(kStatusEvent, "\"" + std::string(wire_name(status)) + "\"");
}

std::optional<std::string_view> plan_error(const LaunchPlan& plan) {
  if (plan.program.empty()) return kNoPlan;
  if (plan.working_directory && plan.working_directory->empty()) return kNoDataDirectory;
  return std::nullopt;
}

}  // namespace

Supervisor::Supervisor(LaunchPlan plan)
    : state_(std::make_shared<State>()),
      capture_(std::make_shared<OutputCapture>()),
      shutting_down_(std::make_shared<std::atomic<bool>>(false)) {
  state_->plan = std::move(plan);
}

void Supervisor::set_plan(LaunchPlan plan) {
  std::lock_guard lock(state_->mutex);
  if (state_->status.status == SupervisorStatus::not_started) state_->plan = std::move(plan);
}

void Supervisor::ensure_started(shell_platform::Application& app) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->status.status != SupervisorStatus::not_started) return;
  }
  attempt_start(app);
}

StatusSnapshot Supervisor::current_status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::vector<BootMilestone> Supervisor::milestones_snapshot() const {
  return capture_->milestones_snapshot();
}

void Supervisor::attempt_start(shell_platform::Application& app,
                               std::optional<std::uint64_t> scheduled_in) {
  // Counted before the flag is read: a shutdown that finds nobody busy has
  // set the flag before this attempt could read it.
  BusyScope busy(state_->mutex, state_->changed, state_->busy, false);
  if (shutting_down_->load()) return;

  LaunchPlan plan;
  {
    std::lock_guard lock(state_->mutex);
    // A restart scheduled before a shutdown that was called off: the resume
    // has started the server itself.
    if (scheduled_in && *scheduled_in != state_->resumes) return;
    plan = state_->plan;
  }
  auto milestones = capture_->begin_attempt();
  const auto log = log_path(app);
  const std::filesystem::path log_file = log ? log.value() : std::filesystem::path();

  if (const auto error = plan_error(plan)) {
    fail_attempt(app, plan, log_file, *milestones, std::string(*error));
    return;
  }
  auto started = os::start_server(plan);
  if (!started) {
    fail_attempt(app, plan, log_file, *milestones, started.error().message);
    return;
  }
  os::StartedServer& child = started.value();
  const auto note = child.note;

  milestones->record(spawn_succeeded());
  auto sink = std::make_shared<SharedLogSink>(LogSink(log_file));
  sink->sink.write_line(spawn_banner(now_or_epoch(), plan.program));
  start_output_reader(
      {std::move(child.standard_output), OutputStream::standard_output, sink, milestones});
  start_output_reader(
      {std::move(child.standard_error), OutputStream::standard_error, sink, nullptr});
  if (note) append_log_line(log_file, *note);

  bool shutdown_came_meanwhile = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->server = child.process;
    state_->status = {SupervisorStatus::running, 0, 0};
    // A shutdown that read no child before this point left this one to us.
    shutdown_came_meanwhile = shutting_down_->load();
    if (shutdown_came_meanwhile) ++state_->kills_in_progress;
    ++state_->busy;  // for the waiter
  }
  if (shutdown_came_meanwhile) end_tree_holding_server(*child.process);
  emit_status(app, SupervisorStatus::running);

  try {
    std::thread([self = *this, &app, server = child.process]() mutable {
      self.watch_child(app, std::move(server));
    }).detach();
  } catch (const std::system_error&) {
    // Without a waiter nobody would notice the child's end: end it now and
    // handle that here.
    std::fputs("orlo: could not start the server's waiter thread\n", stderr);
    {
      std::lock_guard lock(state_->mutex);
      ++state_->kills_in_progress;
    }
    end_tree_holding_server(*child.process);
    watch_child(app, child.process);
  }
}

void Supervisor::fail_attempt(shell_platform::Application& app, const LaunchPlan& plan,
                              const std::filesystem::path& log, MilestoneList& milestones,
                              const std::string& error) {
  append_log_line(log, spawn_failure_banner(now_or_epoch(), plan.program, error));
  milestones.record(spawn_failed(error));
  StatusSnapshot backoff;
  {
    std::lock_guard lock(state_->mutex);
    backoff = backoff_after_failure(state_->status);
    state_->status = backoff;
  }
  emit_status(app, SupervisorStatus::backoff);
  restart_after(app, backoff.delay_ms);
}

void Supervisor::watch_child(shell_platform::Application& app,
                             std::shared_ptr<os::ServerProcess> server) {
  BusyScope busy(state_->mutex, state_->changed, state_->busy, true);

  // The child stays reserved (its process id not reused) until it has been
  // cleared from the state and no kill is using it.
  const ExitDecision decision = decide_on_exit(os::wait_for_exit(*server));
  StatusSnapshot next;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->server == server) state_->server.reset();
    switch (decision) {
      case ExitDecision::stay_stopped:
        next = {SupervisorStatus::stopped, 0, 0};
        break;
      case ExitDecision::restart_now:
        next = {SupervisorStatus::starting, 0, 0};
        break;
      case ExitDecision::restart_after_backoff:
        next = backoff_after_failure(state_->status);
        break;
    }
    state_->status = next;
  }
  emit_status(app, next.status);

  if (decision == ExitDecision::restart_now) attempt_start(app);
  if (decision == ExitDecision::restart_after_backoff) restart_after(app, next.delay_ms);

  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->kills_in_progress == 0; });
  }
  os::release_server(*server);
}

void Supervisor::restart_after(shell_platform::Application& app, std::uint64_t delay_ms) {
  std::uint64_t resumes = 0;
  {
    std::lock_guard lock(state_->mutex);
    resumes = state_->resumes;
  }
  try {
    std::thread([self = *this, &app, delay_ms, resumes]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      self.attempt_start(app, resumes);
    }).detach();
  } catch (const std::system_error&) {
    // The status stays backoff; a later connect cannot restart from there.
    std::fputs("orlo: could not schedule the server's restart\n", stderr);
  }
}

void Supervisor::end_tree_holding_server(os::ServerProcess& server) {
  os::end_server_tree(server);
  {
    std::lock_guard lock(state_->mutex);
    --state_->kills_in_progress;
  }
  state_->changed.notify_all();
}

void Supervisor::shutdown() {
  shutting_down_->store(true);
  std::shared_ptr<os::ServerProcess> server;
  {
    std::lock_guard lock(state_->mutex);
    server = state_->server;
    if (server) ++state_->kills_in_progress;
  }
  if (server) end_tree_holding_server(*server);

  // The killed child's waiter reports its end (backoff) and schedules an
  // attempt that will do nothing; an attempt that was already under way
  // ends its own child. Wait for them, so nothing uses `app` afterwards.
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kSettleLimit, [&] { return state_->busy == 0; });
  }
  // What left the tree (a helper that detached itself) ends as well.
  os::end_contained_servers();
}

void Supervisor::resume(shell_platform::Application& app) {
  SupervisorStatus status = SupervisorStatus::not_started;
  {
    std::lock_guard lock(state_->mutex);
    if (!shutting_down_->load()) return;
    ++state_->resumes;
    shutting_down_->store(false);
    status = state_->status.status;
  }
  // Not-started waits for its first connect; stopped stays stopped.
  if (status != SupervisorStatus::not_started && status != SupervisorStatus::stopped) {
    attempt_start(app);
  }
}

}  // namespace shell_core::process
