// Process handles (Linux pidfds). A handle names one process for as long as
// it is held: a signal sent through it reaches that process or nobody, never
// a newcomer that was given the same number after it was collected.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>

#include "os/linux/process_table.hpp"
#include "util/unique_fd.hpp"

namespace shell_core::process {

// A handle on the process `pid` as it is now; invalid when there is none
// (errno ESRCH), or when the kernel has no process handles (errno ENOSYS).
util::UniqueFd open_pidfd(pid_t pid);

// Sends `signal_number` (0 only checks) through the handle. False once the
// process has been collected, or when the signal cannot be sent.
bool signal_through(int pidfd, int signal_number);

// The process id a handle names, from /proc/self/fdinfo; nothing once the
// process has been collected.
std::optional<pid_t> pid_of(int pidfd);

// The process a handle names, as /proc shows it, read while the handle
// proves that the number still names it; nothing once it has been collected.
std::optional<ProcessEntry> read_process_through(int pidfd);

// A process as it was seen: the number and the start time tell it apart
// from any later process with the same number.
struct KnownProcess {
  pid_t pid = 0;
  std::uint64_t start_time = 0;
  bool operator==(const KnownProcess&) const = default;
};

// The process a handle names, or nothing once it has been collected.
std::optional<KnownProcess> identify(int pidfd);

// Collects an ended child of this process through its handle, never another
// child; does not wait. True when it was collected.
bool collect_ended_child(int pidfd);

// The processes that some part of this process holds a handle on (a
// descriptor that is a pidfd), by number.
std::set<pid_t> processes_held_here();

}  // namespace shell_core::process
