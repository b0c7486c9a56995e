// Servers on Linux: started by start_child inside the containment, held by
// their pid, which stays reserved until the waiter collects the child.
#include "os/server_process.hpp"

#include "os/linux/child_process.hpp"
#include "os/linux/containment.hpp"
#include "os/linux/process_tree_kill.hpp"

namespace shell_core::os {

class ServerProcess {
 public:
  explicit ServerProcess(pid_t process) : pid(process) {}
  const pid_t pid;
};

shell_platform::Result<StartedServer> start_server(const process::LaunchPlan& plan) {
  auto started = process::start_contained(plan);
  if (!started) return started.error();
  process::StartedChild& child = started.value().child;
  return StartedServer{std::make_shared<ServerProcess>(child.pid), std::move(child.standard_output),
                       std::move(child.standard_error), started.value().note};
}

std::optional<int> wait_for_exit(ServerProcess& server) {
  return process::wait_for_exit_keeping_pid(server.pid).exit_code;
}

void end_server_tree(ServerProcess& server) {
  process::kill_process_tree(server.pid);
}

void release_server(ServerProcess& server) {
  process::release_contained(server.pid);
  process::reap(server.pid);
}

void end_contained_servers() {
  process::end_contained();
}

}  // namespace shell_core::os
