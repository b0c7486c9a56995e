// Containment of the server's processes: whatever way the shell ends, a
// crash or SIGKILL included, the server and every process it started after
// it was contained are ended.
//
// The strongest mechanism the machine allows is set up once per shell
// process, on first use:
//   control_group: a cgroup (v2) of its own for the servers, ended through
//     cgroup.kill by a watchdog process when the shell goes. Catches every
//     descendant, even one that left the server's session.
//   process_group: where no cgroup can be made, the watchdog ends the
//     servers' process groups. Misses a descendant that moved to a group or
//     session of its own (setsid).
//   none: not even the watchdog could be started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace shell_core::process {

enum class ContainmentMechanism { control_group, process_group, none };

// The log's note lines when a started server is not contained as intended.
inline constexpr std::string_view kContainmentFailedNote =
    "--- job-object assign failed; relying on taskkill only ---";
inline constexpr std::string_view kContainmentUnavailableNote =
    "--- job object unavailable; relying on taskkill only ---";

// Puts a started server (the leader of its own process group) under the
// containment. Returns the note line for the log when it could not be
// contained as intended: unavailable when there is no containment at all,
// failed when the server could not be moved into the cgroup (its process
// group is still watched then). Safe from any thread.
std::optional<std::string_view> contain_server(pid_t pid);

// The mechanism this shell process uses, setting it up if needed.
ContainmentMechanism containment_mechanism();

}  // namespace shell_core::process
