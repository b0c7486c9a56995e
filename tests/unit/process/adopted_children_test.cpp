// The shell as a child subreaper: which ended children it collects.
#include "process/adopted_children.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "process/child_process.hpp"
#include "process_helpers.hpp"

extern char** environ;

namespace shell_core::process {
namespace {

// An ended child of this process, waiting to be collected.
bool waits_to_be_collected(pid_t pid) {
  const auto entry = read_process(pid);
  return entry && entry->has_ended() && entry->parent == ::getpid();
}

TEST(AdoptedChildReaper, CollectsOnlyAdoptedChildrenThatEnded) {
  ASSERT_TRUE(set_child_subreaper(true));
  AdoptedChildReaper reaper;

  // A server's helper in a session of its own whose parent ends at once:
  // it comes to this process, and ends a moment later.
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", "setsid sh -c 'read x' & echo $!"};
  auto launcher = start_child(plan);
  ASSERT_TRUE(launcher.ok());
  const auto lines = orlo_test::read_lines_until(launcher.value().standard_output.get(), "");
  ASSERT_EQ(lines.size(), 1u);
  const pid_t adopted = std::stoi(lines[0]);
  EXPECT_EQ(wait_for_exit_keeping_pid(launcher.value().pid).exit_code, 0);
  reap(launcher.value().pid);
  ASSERT_TRUE(orlo_test::wait_until([&] { return waits_to_be_collected(adopted); }));

  // A server that ended, which its waiter is to collect.
  reaper.server_starting();
  plan.arguments = {"-c", "exit 3"};
  auto server = start_child(plan);
  ASSERT_TRUE(server.ok());
  reaper.server_started(server.value().pid);

  // One of the toolkit's children: in this process's session.
  pid_t toolkit_child = -1;
  char* arguments[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(::posix_spawn(&toolkit_child, "/bin/true", nullptr, nullptr, arguments, environ), 0);

  ASSERT_TRUE(orlo_test::wait_until([&] {
    return waits_to_be_collected(server.value().pid) && waits_to_be_collected(toolkit_child);
  }));
  reaper.collect_ended();
  EXPECT_FALSE(read_process(adopted).has_value()) << "the adopted child is collected";
  EXPECT_TRUE(waits_to_be_collected(server.value().pid)) << "the server is left to its waiter";
  EXPECT_TRUE(waits_to_be_collected(toolkit_child)) << "the toolkit's child is left to it";

  EXPECT_EQ(wait_for_exit_keeping_pid(server.value().pid).exit_code, 3);
  reaper.server_collected(server.value().pid);
  reap(server.value().pid);
  ::waitpid(toolkit_child, nullptr, 0);
  set_child_subreaper(false);
}

}  // namespace
}  // namespace shell_core::process
