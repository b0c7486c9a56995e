// Ending a process with everything it started.
#pragma once

#include <sys/types.h>

namespace shell_core::process {

// Sends SIGKILL to `root`, to every descendant of it and, when `root` leads
// its own process group, to that group; returns once none of them is running
// any more (ended processes whose exit nobody collected yet count as gone),
// or after ten seconds. Processes are stopped first and the tree is read
// again until it stops growing, so a child forked during the kill is not
// missed. Each process is signalled through a pidfd after checking that its
// pid still names the process that was found, never a newcomer that reused
// the number. The outcome is not reported.
//
// `root` itself must not be collected by its parent during the call: for a
// child of this process, hold off `waitid` until this returns.
void kill_process_tree(pid_t root);

}  // namespace shell_core::process
