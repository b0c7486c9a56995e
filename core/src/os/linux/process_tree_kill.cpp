#include "os/linux/process_tree_kill.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "os/linux/process_table.hpp"

namespace shell_core::process {
namespace {

constexpr auto kGiveUpAfter = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Signals `target` only if its pid still names the same process.
void signal_exactly(const ProcessEntry& target, int signal_number) {
  util::UniqueFd handle = open_pidfd(target.pid);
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
  signal_through(handle.get(), signal_number);
}

// The same process still, read again after the table.
bool still_the_same(const ProcessEntry& entry) {
  const auto now = read_process(entry.pid);
  return now && now->start_time == entry.start_time;
}

}  // namespace

void kill_process_trees(const std::vector<KnownProcess>& roots) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
  // Never this process, nor the group or session it is in.
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  const pid_t own_session = ::getsid(0);

  std::map<pid_t, std::uint64_t> stopped;  // pid -> start time
  while (std::chrono::steady_clock::now() < deadline) {
    const auto table = list_processes();
    std::vector<pid_t> live_roots;
    for (const auto& root : roots) {
      for (const auto& entry : table) {
        if (entry.pid == root.pid && entry.start_time == root.start_time) {
          live_roots.push_back(root.pid);
        }
      }
    }
    const auto leads = [&](const ProcessEntry& leader) {
      if (leader.pid == own_group || leader.pid == own_session) return false;
      return still_the_same(leader);
    };
    std::vector<ProcessEntry> live;
    for (const auto& member : members_of(table, live_roots, leads)) {
      if (!member.has_ended() && member.pid != self) live.push_back(member);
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
    std::this_thread::sleep_for(kPollInterval);
  }
}

void kill_process_tree(pid_t root) {
  if (root <= 0) return;
  const auto entry = read_process(root);
  if (!entry) return;
  kill_process_trees({KnownProcess{root, entry->start_time}});
}

}  // namespace shell_core::process
