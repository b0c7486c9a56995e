// Captures a child's output the way the supervisor does, for the capture
// tests and the probe that plays the shell in them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "os/linux/child_process.hpp"
#include "process/output_reader.hpp"

namespace orlo_test {

// Runs `sh -c <script>` and captures both its streams into the log at `log`
// on two reader threads, milestones from standard output into `milestones`,
// until both pipes have ended. False when the child cannot start.
inline bool capture_child(const std::string& script, const std::filesystem::path& log,
                          std::shared_ptr<shell_core::process::MilestoneList> milestones) {
  using namespace shell_core::process;
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", script};
  auto child = start_child(plan);
  if (!child) return false;

  auto sink = std::make_shared<SharedLogSink>(LogSink(log));
  std::thread out(read_child_output,
                  OutputReader{std::move(child.value().standard_output),
                               OutputStream::standard_output, sink, std::move(milestones)});
  std::thread err(read_child_output, OutputReader{std::move(child.value().standard_error),
                                                  OutputStream::standard_error, sink, nullptr});
  out.join();
  err.join();
  (void)wait_for_exit_keeping_pid(child.value().pid);
  reap(child.value().pid);
  return true;
}

}  // namespace orlo_test
