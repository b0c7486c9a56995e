// The watchdog program (see watchdog.hpp): what it does once started.
#pragma once

#include <csignal>

namespace shell_core::process {

// The descriptors the shell gives the watchdog.
inline constexpr int kWatchdogSocketFd = 3;  // its end of the shell's socket
// A handle (pidfd) on the shell, by which the watchdog knows it: a number
// or a parent can be inherited by another process, a handle cannot. The
// null device where the kernel has no process handles.
inline constexpr int kWatchdogShellFd = 4;
inline constexpr int kWatchdogCgroupFd = 5;        // the servers' cgroup folder, if any
inline constexpr int kWatchdogCgroupParentFd = 6;  // the folder it is removed from
inline constexpr int kWatchdogFirstFreeFd = 7;

// The signals by which a terminal, a session or a service manager asks a
// group of processes to end or stop. The watchdog ignores them; it is started
// with them blocked, so none can end it before it has said so.
inline constexpr int kWatchdogIgnoredSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                                  SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

// Runs the watchdog: `argv[1]`, when present, names the servers' cgroup
// folder (given as descriptors 5 and 6). Waits for the shell to end; then
// ends the cgroup, every server the shell handed over and, without a
// cgroup, every process of a server's tree that it saw the shell adopt;
// then removes the cgroup and returns the exit status. A shell that has
// already gone when it starts adopts nothing any more: its former children
// belong to whoever took them in, and are left alone.
int run_watchdog(int argc, char** argv);

}  // namespace shell_core::process
