// Ending a process with everything it started.
#pragma once

#include <sys/types.h>

#include <vector>

#include "os/linux/pidfd.hpp"

namespace shell_core::process {

// Sends SIGKILL to each of `roots` and to everything that belongs to it: its
// descendants, and the members of a process group or session it leads (with
// their descendants); returns once none of them is running any more (ended
// processes whose exit nobody collected yet count as gone), or after ten
// seconds. Processes are stopped first and the table is read again until it
// stops growing, so a child forked during the kill is not missed.
//
// Nothing is signalled by a bare number: each process through a pidfd, after
// checking that its number still names the process that was found; a group
// or session only while its leader is seen to be the root that was given
// (same start time) after its members were read. A root that is gone is
// skipped. The outcome is not reported.
void kill_process_trees(const std::vector<KnownProcess>& roots);

// The same for one root as it is now. `root` itself should not be collected
// by its parent during the call (for a child of this process, hold off
// `waitid` until this returns), or what it leads is left out once it is.
void kill_process_tree(pid_t root);

}  // namespace shell_core::process
