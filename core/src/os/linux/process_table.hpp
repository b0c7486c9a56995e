// The system's processes as /proc shows them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace shell_core::process {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  char state = '?';              // 'R', 'S', 'D', 'T', 'Z', ...
  std::uint64_t start_time = 0;  // clock ticks after boot: tells a reused pid apart

  // A zombie has ended; only its entry waits to be collected by its parent.
  bool has_ended() const { return state == 'Z' || state == 'X'; }
};

// The process `pid`, or nothing when it does not exist (any more).
std::optional<ProcessEntry> read_process(pid_t pid);

// Every process visible in /proc, in no particular order.
std::vector<ProcessEntry> list_processes();

// The processes whose parent is `parent`, read from its threads' lists of
// children (or from the whole table where the kernel keeps no such list).
std::vector<ProcessEntry> children_of(pid_t parent);

// What belongs to `roots` in `table`: the roots, their descendants
// (following parent links), and the members of every process group and
// session that one of them leads, with their descendants in turn. A leader
// counts only if `leads` confirms it, so that a number the kernel may have
// handed to a newcomer is never taken for the leader's group or session.
std::vector<ProcessEntry> members_of(const std::vector<ProcessEntry>& table,
                                     const std::vector<pid_t>& roots,
                                     const std::function<bool(const ProcessEntry&)>& leads);

}  // namespace shell_core::process
