// The system's processes as /proc shows them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace shell_core::process {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';              // 'R', 'S', 'D', 'T', 'Z', ...
  std::uint64_t start_time = 0;  // clock ticks after boot: tells a reused pid apart

  // A zombie has ended; only its entry waits to be collected by its parent.
  bool has_ended() const { return state == 'Z' || state == 'X'; }
};

// The process `pid`, or nothing when it does not exist (any more).
std::optional<ProcessEntry> read_process(pid_t pid);

// Every process visible in /proc, in no particular order.
std::vector<ProcessEntry> list_processes();

// `root` and its descendants as found in `table` (following parent links),
// and the members of `group` when one is given.
std::vector<ProcessEntry> tree_and_group_members(const std::vector<ProcessEntry>& table, pid_t root,
                                                 std::optional<pid_t> group);

}  // namespace shell_core::process
