// The watchdog program (see watchdog.hpp): what it does once started.
#pragma once

namespace shell_core::process {

// The descriptors the shell gives the watchdog.
inline constexpr int kWatchdogSocketFd = 3;        // its end of the shell's socket
inline constexpr int kWatchdogCgroupFd = 4;        // the servers' cgroup folder, if any
inline constexpr int kWatchdogCgroupParentFd = 5;  // the folder it is removed from
inline constexpr int kWatchdogFirstFreeFd = 6;

// Runs the watchdog: `argv[1]`, when present, names the servers' cgroup
// folder (given as descriptors 4 and 5). Waits for the shell to end; then
// ends the cgroup, every server the shell handed over and, without a
// cgroup, every process of a server's tree that the shell had adopted; then
// removes the cgroup and returns the exit status.
int run_watchdog(int argc, char** argv);

}  // namespace shell_core::process
