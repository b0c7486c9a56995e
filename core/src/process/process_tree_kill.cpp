#include "process/process_tree_kill.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "process/process_table.hpp"
#include "util/unique_fd.hpp"

namespace shell_core::process {
namespace {

constexpr auto kGiveUpAfter = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Called through syscall(): the C library's header for them lacks C linkage
// in some versions.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
void send_through_pidfd(int pidfd, int signal_number) {
  ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
}

// Signals `target` only if its pid still names the same process.
void signal_exactly(const ProcessEntry& target, int signal_number) {
  util::UniqueFd handle(open_pidfd(target.pid));
  if (!handle) {
    if (errno != ENOSYS) return;  // gone already
    // A kernel without pidfds: check, then signal by number.
    const auto now = read_process(target.pid);
    if (now && now->start_time == target.start_time) ::kill(target.pid, signal_number);
    return;
  }
  // The handle pins the process; make sure it is the one that was found.
  const auto now = read_process(target.pid);
  if (!now || now->start_time != target.start_time) return;
  send_through_pidfd(handle.get(), signal_number);
}

}  // namespace

void kill_process_tree(pid_t root) {
  if (root <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;

  // A group is signalled only when `root` leads it: its number stays
  // reserved while `root` is uncollected. Never our own group.
  std::optional<pid_t> group;
  if (const auto leader = read_process(root);
      leader && leader->group == root && root != ::getpgrp()) {
    group = root;
  }

  std::map<pid_t, std::uint64_t> stopped;  // pid -> start time
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<ProcessEntry> live;
    for (const auto& member : tree_and_group_members(list_processes(), root, group)) {
      if (!member.has_ended()) live.push_back(member);
    }
    if (live.empty()) return;

    // Stop everything first: a stopped process cannot fork. Read the tree
    // again until no new process shows up, then kill them all at once.
    bool found_new = false;
    for (const auto& member : live) {
      const auto known = stopped.find(member.pid);
      if (known != stopped.end() && known->second == member.start_time) continue;
      signal_exactly(member, SIGSTOP);
      stopped[member.pid] = member.start_time;
      found_new = true;
    }
    if (found_new) continue;

    for (const auto& member : live) signal_exactly(member, SIGKILL);
    if (group) ::kill(-*group, SIGKILL);
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace shell_core::process
