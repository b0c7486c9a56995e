// Containment of the server's processes: whatever way the shell ends, a
// crash, SIGKILL or a kill by name included, the server and every process it
// started are ended.
//
// The strongest mechanism the machine allows is set up once per shell
// process, on first use:
//   control_group: a cgroup (v2) of its own for the servers, which each
//     server is born in, ended through cgroup.kill on shutdown and by the
//     watchdog program when the shell goes. Catches every descendant, even
//     one that left the server's session at once.
//   subreaper: where no cgroup can be made, each server leads a session of
//     its own, the shell is a child subreaper so that the tree's orphans
//     come to it, and the watchdog holds handles on the servers and on the
//     orphans it sees the shell adopt. Misses a process orphaned within the
//     watchdog's last look (a tenth of a second) before the shell is killed
//     outright, and whatever leaves the shell's children after it has died.
//   none: the watchdog program could not be started; only the shell's own
//     shutdown ends the servers (as in subreaper, while the shell lives).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "os/linux/child_process.hpp"
#include "os/server_process.hpp"
#include "shell_platform/result.hpp"

namespace shell_core::process {

enum class ContainmentMechanism { control_group, subreaper, none };

// The log's note lines when a started server is not contained by a cgroup.
inline constexpr std::string_view kContainmentFailedNote = os::kContainmentFailedNote;
inline constexpr std::string_view kContainmentUnavailableNote = os::kContainmentUnavailableNote;
inline constexpr std::string_view kSubreaperContainmentNote =
    "--- no writable cgroup; containing by session, child subreaper and watchdog ---";

struct ContainedChild {
  StartedChild child;
  // The note line for the log, when it is not contained by a cgroup: the
  // subreaper note; failed when it could not be placed in the cgroup or
  // handed to the watchdog; unavailable without a watchdog.
  std::optional<std::string_view> note;
};

// Starts a server (see start_child) under the containment. Safe from any
// thread.
shell_platform::Result<ContainedChild> start_contained(const LaunchPlan& plan);

// The server's waiter is about to collect the ended server `pid`.
void release_contained(pid_t pid);

// Ends everything the containment holds (the cgroup's processes, or the
// processes of the servers' trees the shell adopted) and waits until they
// have gone, at most ten seconds; the shell then adopts nothing more until
// the next start. Does nothing when no server was ever started.
void end_contained();

// The mechanism this shell process uses, setting it up if needed.
ContainmentMechanism containment_mechanism();

}  // namespace shell_core::process
