// Starting the server as a child process and observing its end.
//
// The child gets /dev/null as standard input, a pipe each for standard
// output and standard error, the plan's environment added to the shell's, a
// session (and so a process group) of its own, default signal dispositions,
// and no other file descriptor of the shell (the web view's, the display's
// and the bus's sockets, the logs, the watchdog's socket). It can be started
// inside a control group, so that not one instruction of it runs outside.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "os/server_process.hpp"
#include "shell_platform/result.hpp"
#include "util/unique_fd.hpp"

namespace shell_core::process {

// Where a child starts: by default beside the shell; with a cgroup folder,
// inside that cgroup from its first instruction (clone3 with
// CLONE_INTO_CGROUP), or where the kernel cannot do that, moved in through
// `cgroup_procs` by the child itself before it runs the program.
struct ChildPlacement {
  int cgroup_folder = -1;
  int cgroup_procs = -1;
};

struct StartedChild {
  pid_t pid = -1;  // also its process group and session
  util::UniqueFd standard_output;
  util::UniqueFd standard_error;
  bool placed = false;  // it runs inside the requested cgroup
};

// Starts `plan`'s program. Fails with the system's error text, e.g. "No
// such file or directory" for a missing program or working directory. A
// child that could not be placed still starts (`placed` false).
shell_platform::Result<StartedChild> start_child(const LaunchPlan& plan,
                                                 const ChildPlacement& placement = {});

// The environment a child of `plan` gets: the shell's, with the plan's
// entries added in order (an entry replaces one of the same name).
std::vector<std::string> child_environment(const LaunchPlan& plan, char** inherited);

struct ChildExit {
  std::optional<int> exit_code;  // absent: ended by a signal, or the wait failed
};

// Blocks until the child has ended, and leaves it unreaped: until `reap`,
// its pid (and process group id) stays reserved and cannot be handed to an
// unrelated process, so it is still safe to signal.
ChildExit wait_for_exit_keeping_pid(pid_t pid);

// Releases an ended child's pid.
void reap(pid_t pid);

}  // namespace shell_core::process
