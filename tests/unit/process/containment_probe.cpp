// A stand-in for the shell in containment tests: starts `sh -c <script>`
// and contains it the way the supervisor contains the server, reports what
// it did on standard output, passes the script's output on until a line
// "ready", then waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "process/child_process.hpp"
#include "process/containment.hpp"

using namespace shell_core::process;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", argv[1]};
  auto child = start_child(plan);
  if (!child) {
    std::printf("start failed %s\n", child.error().message.c_str());
    return 1;
  }
  const auto note = contain_server(child.value().pid);
  const char* mechanisms[] = {"control_group", "process_group", "none"};
  std::printf("mechanism %s\n", mechanisms[static_cast<int>(containment_mechanism())]);
  std::printf("note %s\n", note ? std::string(*note).c_str() : "-");
  std::printf("server %d\n", child.value().pid);
  std::fflush(stdout);

  FILE* output = ::fdopen(child.value().standard_output.release(), "r");
  char line[256];
  while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (std::string(line) == "ready\n") break;
  }
  for (;;) ::pause();
}
