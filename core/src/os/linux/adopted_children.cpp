#include "os/linux/adopted_children.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace shell_core::process {
namespace {
constexpr auto kInterval = std::chrono::seconds(1);
}  // namespace

bool set_child_subreaper(bool on) {
  return ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1UL : 0UL, 0UL, 0UL, 0UL) == 0;
}

std::vector<ProcessEntry> children_outside_session(pid_t shell, const std::set<pid_t>& except) {
  const auto own = read_process(shell);
  if (!own) return {};
  std::vector<ProcessEntry> found;
  for (const auto& child : children_of(shell)) {
    if (child.session != own->session && !except.contains(child.pid)) found.push_back(child);
  }
  return found;
}

bool AdoptedChildReaper::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return true;
  stopping_ = false;
  try {
    thread_ = std::thread([this] {
      std::unique_lock asleep(mutex_);
      while (!stopping_) {
        wake_.wait_for(asleep, kInterval, [this] { return stopping_; });
        if (stopping_) break;
        asleep.unlock();
        collect_ended();
        asleep.lock();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AdoptedChildReaper::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void AdoptedChildReaper::server_starting() {
  std::lock_guard lock(mutex_);
  ++starts_in_progress_;
}

void AdoptedChildReaper::server_started(std::optional<pid_t> pid) {
  std::lock_guard lock(mutex_);
  --starts_in_progress_;
  if (pid) servers_.insert(*pid);
}

void AdoptedChildReaper::server_collected(pid_t pid) {
  std::lock_guard lock(mutex_);
  servers_.erase(pid);
}

bool any_child_ended() {
  siginfo_t info{};
  // Looks without collecting; __WALL also sees children that signal their
  // end other than with SIGCHLD.
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) return false;
  return info.si_pid != 0;
}

void AdoptedChildReaper::collect_ended() {
  // Nearly every round finds nothing: that is told by one call, without
  // reading the process table.
  if (!any_child_ended()) {
    std::lock_guard lock(mutex_);
    ended_in_session_.clear();
    return;
  }
  // The children first, the registry after: a server that had ended by the
  // time it was listed was registered, or still starting, when it is read.
  const auto own = read_process(::getpid());
  if (!own) return;
  std::vector<ProcessEntry> ended;
  std::set<std::pair<pid_t, std::uint64_t>> ended_in_session;
  std::vector<ProcessEntry> unclaimed;
  for (const auto& child : children_of(::getpid())) {
    if (!child.has_ended()) continue;
    if (child.session != own->session) {
      ended.push_back(child);
      continue;
    }
    ended_in_session.emplace(child.pid, child.start_time);
    if (ended_in_session_.contains({child.pid, child.start_time})) unclaimed.push_back(child);
  }
  if (!unclaimed.empty()) {
    const auto held = processes_held_here();
    std::erase_if(unclaimed, [&](const ProcessEntry& child) { return held.contains(child.pid); });
    ended.insert(ended.end(), unclaimed.begin(), unclaimed.end());
  }

  // A handle collects exactly the child that was listed, even once the
  // number is given to another process.
  std::vector<util::UniqueFd> handles;
  for (const auto& child : ended) {
    util::UniqueFd handle = open_pidfd(child.pid);
    const auto now = handle ? read_process_through(handle.get()) : std::nullopt;
    if (now && now->start_time == child.start_time) handles.push_back(std::move(handle));
  }
  std::set<pid_t> servers;
  {
    std::lock_guard lock(mutex_);
    ended_in_session_ = std::move(ended_in_session);
    if (starts_in_progress_ > 0) return;
    servers = servers_;
  }
  for (const auto& handle : handles) {
    const auto pid = pid_of(handle.get());
    if (pid && !servers.contains(*pid)) collect_ended_child(handle.get());
  }
}

}  // namespace shell_core::process
