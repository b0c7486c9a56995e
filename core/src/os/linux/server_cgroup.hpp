// The control group (v2) the servers are born in: a child of this process's
// own cgroup, named after this process, and ended as a whole through its
// cgroup.kill file (Linux 5.14).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "util/unique_fd.hpp"

namespace shell_core::process {

struct ServerCgroup {
  util::UniqueFd folder;  // the cgroup's folder, to start children in
  util::UniqueFd procs;   // its cgroup.procs, for a child that joins by itself
  util::UniqueFd parent;  // the folder above, to remove it from
  std::string name;       // "orlo-server-<pid>"
  std::string path;       // within the hierarchy, as /proc/<pid>/cgroup shows it
};

// Makes the cgroup for the servers of the process `owner`; nothing when this
// process's cgroup cannot be found or written, or has no cgroup.kill.
std::optional<ServerCgroup> make_server_cgroup(pid_t owner);

// Kills every process in the cgroup whose folder is `folder` at once,
// through cgroup.kill. Only for a cgroup that is not used again: some kernels
// (6.18 here) then kill every child later started into it with clone3.
void kill_cgroup(int folder);

// Ends every process in `cgroup` one by one (see kill_process_trees), each
// after checking through a pidfd that it is still in the cgroup, until the
// cgroup is empty or `limit` has passed. The cgroup stays usable.
void end_cgroup_members(const ServerCgroup& cgroup, std::chrono::milliseconds limit);

// Waits until no process is left in the cgroup (cgroup.events says
// "populated 0"), at most `limit`. False when it is still populated.
bool wait_until_cgroup_empty(int folder, std::chrono::milliseconds limit);

// Removes the emptied cgroup `name` from `parent`, waiting up to `limit`
// for the kernel to let it go.
void remove_cgroup(int parent, const std::string& name, std::chrono::milliseconds limit);

}  // namespace shell_core::process
