#include "os/linux/watchdog_program.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/adopted_children.hpp"
#include "os/linux/descriptor_passing.hpp"
#include "os/linux/pidfd.hpp"
#include "os/linux/process_tree_kill.hpp"
#include "os/linux/server_cgroup.hpp"

namespace shell_core::process {
namespace {

// How often the shell's adopted children are looked for, without a cgroup:
// a process adopted and the shell killed within one interval is missed.
constexpr int kScanIntervalMs = 100;
constexpr auto kCgroupLimit = std::chrono::seconds(10);

struct Held {
  util::UniqueFd pidfd;
  KnownProcess process;
};

class Watch {
 public:
  explicit Watch(bool with_cgroup) : with_cgroup_(with_cgroup) {}

  // Until the shell has gone: its handle reports its end, or its end of the
  // socket closes. Whatever it sent before it went is taken in first.
  void wait_for_the_shell() {
    for (;;) {
      pollfd watched[] = {{kWatchdogSocketFd, POLLIN, 0}, {kWatchdogShellFd, POLLIN, 0}};
      const nfds_t count = shell_ ? 2 : 1;
      const int ready = ::poll(watched, count, scanning() ? kScanIntervalMs : -1);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive_all()) {
        return;
      }
      if (!shell_alive()) {
        receive_all();
        return;
      }
      if (scanning()) adopt_new_children();
    }
  }

  void end_everything() {
    // What the shell adopted since the last look. Its end of the socket
    // closes a moment before its children pass to a reaper; each child is
    // taken only while the shell's handle says the shell has not ended.
    if (scanning()) adopt_new_children();
    if (with_cgroup_) kill_cgroup(kWatchdogCgroupFd);
    std::vector<KnownProcess> roots;
    for (const auto& held : held_) {
      if (signal_through(held.pidfd.get(), 0)) roots.push_back(held.process);
    }
    kill_process_trees(roots);
  }

 private:
  // The shell's number, read through its handle when the watchdog starts;
  // nothing without a handle, or when the shell had already been collected.
  static std::optional<pid_t> shell_number() { return pid_of(kWatchdogShellFd); }

  // True while the shell runs. Its children are its own until then; as it
  // ends they pass to a reaper, so a child read as the shell's before this
  // held is the shell's indeed.
  bool shell_alive() const {
    if (!shell_) return true;  // no handle: only the socket tells
    pollfd handle{kWatchdogShellFd, POLLIN, 0};
    return ::poll(&handle, 1, 0) == 0;
  }

  // Without a cgroup, once there has been a server: its orphans go to the
  // shell.
  bool scanning() const { return !with_cgroup_ && servers_seen_ && shell_; }

  // The messages waiting on the socket: the servers' handles. False once
  // the shell's end has closed.
  bool receive_all() {
    for (;;) {
      auto received = receive_descriptor(kWatchdogSocketFd);
      if (std::holds_alternative<SocketEnded>(received)) return false;
      auto* handle = std::get_if<util::UniqueFd>(&received);
      if (handle == nullptr) return true;
      servers_seen_ = true;
      if (const auto process = identify(handle->get())) hold(std::move(*handle), *process);
    }
  }

  void hold(util::UniqueFd handle, const KnownProcess& process) {
    // Those that have been collected go first, so the list stays short.
    std::erase_if(held_, [](const Held& held) { return !signal_through(held.pidfd.get(), 0); });
    if (!holds(process)) held_.push_back({std::move(handle), process});
  }

  bool holds(const KnownProcess& process) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& held) { return held.process == process; });
  }

  // The shell's children outside its session (see adopted_children.hpp),
  // each taken only while its handle proves that it is still the child
  // that was listed, and the shell's handle that the shell still runs.
  void adopt_new_children() {
    for (const auto& child : children_outside_session(*shell_, {::getpid()})) {
      if (holds({child.pid, child.start_time})) continue;
      util::UniqueFd handle = open_pidfd(child.pid);
      if (!handle) continue;
      const auto now = read_process_through(handle.get());
      if (!now || now->start_time != child.start_time || now->parent != *shell_) continue;
      if (!shell_alive()) return;
      hold(std::move(handle), {now->pid, now->start_time});
    }
  }

  const bool with_cgroup_;
  const std::optional<pid_t> shell_ = shell_number();
  bool servers_seen_ = false;
  std::vector<Held> held_;
};

}  // namespace

int run_watchdog(int argc, char** argv) {
  // Blocked since its start: ignored from now on, what came meanwhile is
  // dropped, and they can be let through.
  sigset_t ignored;
  sigemptyset(&ignored);
  for (int signal_number : kWatchdogIgnoredSignals) {
    ::signal(signal_number, SIG_IGN);
    sigaddset(&ignored, signal_number);
  }
  ::sigprocmask(SIG_UNBLOCK, &ignored, nullptr);
  const bool with_cgroup = argc >= 2;

  Watch watch(with_cgroup);
  watch.wait_for_the_shell();
  watch.end_everything();
  if (with_cgroup) {
    wait_until_cgroup_empty(kWatchdogCgroupFd, kCgroupLimit);
    remove_cgroup(kWatchdogCgroupParentFd, argv[1], kCgroupLimit);
  }
  return 0;
}

}  // namespace shell_core::process
