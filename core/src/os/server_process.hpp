// The Shop server's process, as the supervisor starts, watches and ends it.
//
// Every server is started inside the shell's containment, which ends the
// server and every process it started when the shell ends, however it
// ends. On Windows that is a job object with the kill-on-close limit, which
// each server joins before its first instruction runs; on Linux a cgroup, or
// a session, the child subreaper and the watchdog where no cgroup can be
// made. A server that could not be contained still runs; the note line
// given with it says so in the server output log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/native_handle.hpp"
#include "shell_platform/result.hpp"

namespace shell_core::process {

// What to start: the program, its arguments, what it adds to the
// environment and where it runs. The supervisor makes plans
// (process/launch_plan.hpp); the system starts them.
struct LaunchPlan {
  std::filesystem::path program;  // empty in the empty plan
  std::vector<std::string> arguments;
  // Added to the environment the server inherits from the shell, in order.
  std::vector<std::pair<std::string, std::string>> environment;
  // Absent in the empty plan; present but empty when the data directory
  // could not be resolved, which the supervisor reports.
  std::optional<std::filesystem::path> working_directory;

  bool operator==(const LaunchPlan&) const = default;
};

}  // namespace shell_core::process

namespace shell_core::os {

// The Node.js runtime's file name beside the shell's executable.
#ifdef _WIN32
inline constexpr std::string_view kNodeFileName = "node.exe";
#else
inline constexpr std::string_view kNodeFileName = "node";
#endif

// The note lines for the log, when a started server is not fully contained.
inline constexpr std::string_view kContainmentFailedNote =
    "--- job-object assign failed; relying on taskkill only ---";
inline constexpr std::string_view kContainmentUnavailableNote =
    "--- job object unavailable; relying on taskkill only ---";

// One started server. Its process stays reserved (its id cannot name
// another process, so ending its tree is safe) until `release_server`.
class ServerProcess;

struct StartedServer {
  std::shared_ptr<ServerProcess> process;
  OwnedHandle standard_output;  // the read ends of the server's two pipes
  OwnedHandle standard_error;
  std::optional<std::string_view> note;
};

// Starts the plan's program with its arguments, the plan's environment added
// to the shell's, standard input on the null device, a pipe each for
// standard output and standard error, no console window, and the plan's
// working directory. Fails with the system's own error text. Any thread.
shell_platform::Result<StartedServer> start_server(const process::LaunchPlan& plan);

// Blocks until the server has ended: its exit code, or nothing when it
// ended without one (a signal) or the wait failed. The server stays
// reserved.
std::optional<int> wait_for_exit(ServerProcess& server);

// Ends the server and everything it started, and returns once they have
// gone (or after ten seconds). The outcome is not reported.
void end_server_tree(ServerProcess& server);

// The server's waiter has finished with it and nothing ends its tree any
// more: its process is given back to the system.
void release_server(ServerProcess& server);

// Ends whatever the containment still holds (helpers that left a server's
// tree included) and waits until it has gone, at most ten seconds. Does
// nothing when no server was ever started.
void end_contained_servers();

}  // namespace shell_core::os
