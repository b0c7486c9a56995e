// Starting the server as a child process and observing its end.
//
// The child gets /dev/null as standard input, a pipe each for standard
// output and standard error, the plan's environment added to the shell's,
// its own process group, default signal dispositions, and no other file
// descriptor of the shell (the web view's, the display's and the bus's
// sockets, the logs, the watchdog's pipe).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "process/launch_plan.hpp"
#include "shell_platform/result.hpp"
#include "util/unique_fd.hpp"

namespace shell_core::process {

struct StartedChild {
  pid_t pid = -1;  // also its process group
  util::UniqueFd standard_output;
  util::UniqueFd standard_error;
};

// Starts `plan`'s program. Fails with the system's error text, e.g. "No
// such file or directory" for a missing program or working directory.
shell_platform::Result<StartedChild> start_child(const LaunchPlan& plan);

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
