// A stand-in for the shell in containment tests: starts `sh -c <script>`
// the way the supervisor starts the server, reports what it did on standard
// output, passes the script's output on until a line "ready", then waits to
// be killed.
//
//   containment_probe <script> [unwritable-cgroup] [collect]
//
// unwritable-cgroup: first makes the cgroup file system read-only for this
// process (a mount namespace of its own; needs root), as on a machine where
// no cgroup can be made; prints "mechanism unavailable" when it cannot.
// collect: once the script has said "ready", waits for the server to end and
// collects it, as its waiter does, then says "collected".
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/linux/cgroup_location.hpp"
#include "os/linux/child_process.hpp"
#include "os/linux/containment.hpp"

using namespace shell_core::process;

namespace {

bool make_cgroup_unwritable() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  FILE* mountinfo = std::fopen("/proc/self/mountinfo", "r");
  if (mountinfo == nullptr) return false;
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, mountinfo)) > 0;) {
    text.append(chunk, got);
  }
  std::fclose(mountinfo);
  const auto mount_point = find_cgroup2_mount(text);
  // Without a cgroup2 file system there is nothing to make read-only.
  if (!mount_point) return true;
  return ::mount(nullptr, mount_point->mount_point.c_str(), nullptr,
                 MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The test stops reading at "ready" and closes its end; a line written
  // after that ("collected") must fail, not end the probe with SIGPIPE, which
  // would end the servers' containment with it.
  ::signal(SIGPIPE, SIG_IGN);
  bool collect = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "collect") == 0) collect = true;
    if (std::strcmp(argv[i], "unwritable-cgroup") == 0 && !make_cgroup_unwritable()) {
      std::printf("mechanism unavailable\nready\n");
      std::fflush(stdout);
      return 0;
    }
  }
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", argv[1]};
  auto started = start_contained(plan);
  if (!started) {
    std::printf("start failed %s\n", started.error().message.c_str());
    return 1;
  }
  auto& child = started.value().child;
  const auto& note = started.value().note;
  const char* mechanisms[] = {"control_group", "subreaper", "none"};
  std::printf("mechanism %s\n", mechanisms[static_cast<int>(containment_mechanism())]);
  std::printf("note %s\n", note ? std::string(*note).c_str() : "-");
  std::printf("server %d\n", child.pid);
  std::fflush(stdout);

  FILE* output = ::fdopen(child.standard_output.release(), "r");
  char line[256];
  while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (std::string(line) == "ready\n") break;
  }
  if (collect) {
    (void)wait_for_exit_keeping_pid(child.pid);
    release_contained(child.pid);
    reap(child.pid);
    std::printf("collected\n");
    std::fflush(stdout);
  }
  for (;;) ::pause();
}
