#include "os/linux/containment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "os/linux/adopted_children.hpp"
#include "os/linux/process_tree_kill.hpp"
#include "os/linux/server_cgroup.hpp"
#include "os/linux/watchdog.hpp"

namespace shell_core::process {
namespace {

constexpr auto kEndLimit = std::chrono::seconds(10);

struct Containment {
  ContainmentMechanism mechanism = ContainmentMechanism::none;
  std::optional<ServerCgroup> cgroup;
  std::unique_ptr<Watchdog> watchdog;
  // Without a cgroup: the subreaper attribute and the collection of what it
  // brings, on from the first start until the end.
  AdoptedChildReaper reaper;
  std::mutex arming;
  bool armed = false;
};

Containment* set_up() {
  auto* containment = new Containment;
  const auto program = watchdog_program();
  if (auto cgroup = make_server_cgroup(::getpid())) {
    containment->watchdog = Watchdog::start(program, &*cgroup);
    if (containment->watchdog) {
      containment->mechanism = ContainmentMechanism::control_group;
      containment->cgroup = std::move(cgroup);
      return containment;
    }
    // Nobody would end or remove it once the shell has gone.
    ::unlinkat(cgroup->parent.get(), cgroup->name.c_str(), AT_REMOVEDIR);
  } else {
    containment->watchdog = Watchdog::start(program, nullptr);
  }
  if (containment->watchdog) containment->mechanism = ContainmentMechanism::subreaper;
  return containment;
}

// Made once and never destroyed: the watchdog's socket must stay open until
// the process itself ends, and threads may still be using it at exit.
std::atomic<Containment*> instance{nullptr};

Containment& containment() {
  static std::once_flag once;
  std::call_once(once, [] { instance = set_up(); });
  return *instance;
}

// Without a cgroup the shell adopts the servers' orphans, from before the
// first server starts.
bool arm(Containment& shared) {
  std::lock_guard lock(shared.arming);
  if (!shared.armed) shared.armed = set_child_subreaper(true) && shared.reaper.start();
  return shared.armed;
}

}  // namespace

shell_platform::Result<ContainedChild> start_contained(const LaunchPlan& plan) {
  Containment& shared = containment();
  ChildPlacement placement;
  bool adopting = false;
  if (shared.cgroup) {
    placement = {shared.cgroup->folder.get(), shared.cgroup->procs.get()};
  } else {
    adopting = arm(shared);
  }

  shared.reaper.server_starting();
  auto started = start_child(plan, placement);
  shared.reaper.server_started(started ? std::optional(started.value().pid) : std::nullopt);
  if (!started) return started.error();

  ContainedChild contained{std::move(started.value()), std::nullopt};
  const bool watched = shared.watchdog && shared.watchdog->watch_server(contained.child.pid);
  switch (shared.mechanism) {
    case ContainmentMechanism::control_group:
      if (!contained.child.placed || !watched) contained.note = kContainmentFailedNote;
      break;
    case ContainmentMechanism::subreaper:
      contained.note = adopting && watched ? kSubreaperContainmentNote : kContainmentFailedNote;
      break;
    case ContainmentMechanism::none:
      contained.note = kContainmentUnavailableNote;
      break;
  }
  return contained;
}

void release_contained(pid_t pid) {
  if (Containment* shared = instance.load()) shared->reaper.server_collected(pid);
}

void end_contained() {
  Containment* shared = instance.load();
  if (shared == nullptr) return;
  if (shared->cgroup) {
    end_cgroup_members(*shared->cgroup, kEndLimit);
    return;
  }
  {
    std::lock_guard lock(shared->arming);
    if (!shared->armed) return;
    shared->armed = false;
  }
  shared->reaper.stop();
  std::vector<KnownProcess> adopted;
  std::set<pid_t> spare;
  if (shared->watchdog) spare.insert(shared->watchdog->pid());
  for (const auto& child : children_outside_session(::getpid(), spare)) {
    adopted.push_back({child.pid, child.start_time});
  }
  kill_process_trees(adopted);
  shared->reaper.collect_ended();
  set_child_subreaper(false);
}

ContainmentMechanism containment_mechanism() {
  return containment().mechanism;
}

}  // namespace shell_core::process
