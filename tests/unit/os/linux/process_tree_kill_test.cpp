// Ending real process trees, and the child process primitives under them.
#include "os/linux/process_tree_kill.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

#include "os/linux/child_process.hpp"
#include "process_helpers.hpp"
#include "temp_dir.hpp"

namespace shell_core::process {
namespace {

using orlo_test::has_gone;

struct Tree {
  pid_t root = -1;
  std::vector<pid_t> descendants;
};

// A shell that starts a plain child, a grandchild through a sub-shell, and a
// child in a session of its own, prints their pids and waits.
Tree start_tree() {
  LaunchPlan plan;
  plan.program = "/bin/sh";
  // The grandchild's pid comes back through a fifo, so every pid is printed
  // before "ready".
  plan.arguments = {"-c",
                    "sleep 1000 & echo $!; "
                    "f=$(mktemp -u); mkfifo $f; "
                    "sh -c 'sleep 1000 & echo $! > \"$0\"; wait' $f & echo $!; "
                    "read g < $f; rm $f; echo $g; "
                    "setsid sleep 1000 & echo $!; "
                    "echo ready; wait"};
  auto child = start_child(plan);
  EXPECT_TRUE(child.ok());
  Tree tree;
  tree.root = child.value().pid;
  for (const auto& line :
       orlo_test::read_lines_until(child.value().standard_output.get(), "ready")) {
    if (line != "ready") tree.descendants.push_back(std::stoi(line));
  }
  return tree;
}

TEST(ProcessTreeKill, EndsTheRootAndEveryDescendantEvenInAnotherSession) {
  const Tree tree = start_tree();
  ASSERT_EQ(tree.descendants.size(), 4u);
  kill_process_tree(tree.root);
  // Returns only when all are gone; the root waits, unreaped, for us.
  EXPECT_TRUE(has_gone(tree.root));
  for (pid_t pid : tree.descendants) EXPECT_TRUE(has_gone(pid)) << pid;
  const ChildExit exit = wait_for_exit_keeping_pid(tree.root);
  EXPECT_FALSE(exit.exit_code.has_value());  // killed by a signal
  reap(tree.root);
  orlo_test::kill_all(tree.descendants);
}

TEST(ProcessTreeKill, EndsOrphansLeftInTheRootsGroup) {
  // The middle shell exits at once, orphaning its sleep, which stays in the
  // root's process group.
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", "sh -c 'sleep 1000 & echo $!'; echo ready; exec sleep 1000"};
  auto child = start_child(plan);
  ASSERT_TRUE(child.ok());
  const auto lines = orlo_test::read_lines_until(child.value().standard_output.get(), "ready");
  ASSERT_EQ(lines.size(), 2u);
  const pid_t orphan = std::stoi(lines[0]);
  kill_process_tree(child.value().pid);
  EXPECT_TRUE(has_gone(orphan));
  reap(child.value().pid);
  orlo_test::kill_all({orphan});
}

TEST(ProcessTreeKill, EndsOrphansThatLeftTheRootsGroupButNotItsSession) {
  // The sub-shell starts a sleep in a process group of its own, then exits:
  // the sleep is orphaned, outside the root's group, but still in the
  // session the root leads.
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c",
                    "sh -c 'perl -e \"setpgrp; exec qw(sleep 1000)\" & echo $!'; "
                    "echo ready; exec sleep 1000"};
  auto child = start_child(plan);
  ASSERT_TRUE(child.ok());
  const auto lines = orlo_test::read_lines_until(child.value().standard_output.get(), "ready");
  ASSERT_EQ(lines.size(), 2u);
  const pid_t orphan = std::stoi(lines[0]);
  ASSERT_TRUE(orlo_test::wait_until([&] {
    const auto entry = read_process(orphan);
    return entry && entry->group == orphan && entry->parent != child.value().pid;
  }));
  EXPECT_EQ(read_process(orphan)->session, child.value().pid);
  kill_process_tree(child.value().pid);
  EXPECT_TRUE(has_gone(orphan));
  reap(child.value().pid);
  orlo_test::kill_all({orphan});
}

TEST(ProcessTreeKill, AnEndedOrUnknownRootIsHarmless) {
  LaunchPlan plan;
  plan.program = "/bin/true";
  auto child = start_child(plan);
  ASSERT_TRUE(child.ok());
  (void)wait_for_exit_keeping_pid(child.value().pid);
  kill_process_tree(child.value().pid);
  reap(child.value().pid);
  kill_process_tree(0);
  kill_process_tree(-1);
}

TEST(ChildProcess, AnEndedChildKeepsItsPidUntilReaped) {
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", "exit 7"};
  auto child = start_child(plan);
  ASSERT_TRUE(child.ok());
  const pid_t pid = child.value().pid;
  EXPECT_EQ(wait_for_exit_keeping_pid(pid).exit_code, 7);
  const auto zombie = read_process(pid);
  ASSERT_TRUE(zombie.has_value());
  EXPECT_TRUE(zombie->has_ended());
  reap(pid);
  EXPECT_FALSE(read_process(pid).has_value());
}

TEST(ChildProcess, GetsNullInputTheAddedEnvironmentItsFolderAndItsOwnSession) {
  orlo_test::TempDir dir;
  ::setenv("ORLO_TEST_INHERITED", "kept", 1);
  ::setenv("ORLO_TEST_REPLACED", "old", 1);
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c",
                    "readlink /proc/self/fd/0; pwd; echo $ORLO_TEST_INHERITED $ORLO_TEST_REPLACED "
                    "$ORLO_TEST_ADDED; cut -d' ' -f5,6 /proc/$$/stat; echo $$ $$"};
  plan.environment = {{"ORLO_TEST_ADDED", "new"}, {"ORLO_TEST_REPLACED", "replaced"}};
  plan.working_directory = dir.path();
  auto child = start_child(plan);
  ASSERT_TRUE(child.ok());
  const auto lines = orlo_test::read_lines_until(child.value().standard_output.get(), "");
  EXPECT_EQ(wait_for_exit_keeping_pid(child.value().pid).exit_code, 0);
  reap(child.value().pid);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "/dev/null");
  EXPECT_EQ(lines[1], dir.path().string());
  EXPECT_EQ(lines[2], "kept replaced new");
  EXPECT_EQ(lines[3], lines[4]);  // leads its own process group and session
  ::unsetenv("ORLO_TEST_INHERITED");
  ::unsetenv("ORLO_TEST_REPLACED");
}

TEST(ChildProcess, StartsWithNoSignalBlockedOrIgnored) {
  // The shell's toolkit ignores and blocks signals of its own.
  const auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigset_t previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  LaunchPlan plan;
  plan.program = "/bin/grep";
  plan.arguments = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  auto child = start_child(plan);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::signal(SIGPIPE, previous_pipe);
  ASSERT_TRUE(child.ok());
  const auto lines = orlo_test::read_lines_until(child.value().standard_output.get(), "");
  EXPECT_EQ(wait_for_exit_keeping_pid(child.value().pid).exit_code, 0);
  reap(child.value().pid);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));
}

TEST(ChildProcess, InheritsNoDescriptorOfTheShell) {
  // A descriptor opened without close-on-exec, as a library might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  LaunchPlan plan;
  plan.program = "/bin/sleep";
  plan.arguments = {"1000"};
  auto child = start_child(plan);
  ::close(leaked);
  ASSERT_TRUE(child.ok());
  // The loader opens files briefly while the program starts; a descriptor
  // inherited from the shell would stay.
  const auto descriptors = [pid = child.value().pid] {
    std::vector<std::string> fds;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
      fds.push_back(it->path().filename().string());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  std::vector<std::string> fds;
  orlo_test::wait_until([&] {
    fds = descriptors();
    return fds.size() <= 3;
  });
  ::kill(child.value().pid, SIGKILL);
  (void)wait_for_exit_keeping_pid(child.value().pid);
  reap(child.value().pid);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ChildProcess, FailsWithTheSystemsText) {
  LaunchPlan missing;
  missing.program = "/nonexistent/node";
  auto started = start_child(missing);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "No such file or directory");

  LaunchPlan no_folder;
  no_folder.program = "/bin/true";
  no_folder.working_directory = "/nonexistent/folder";
  started = start_child(no_folder);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "No such file or directory");

  orlo_test::TempDir dir;
  std::ofstream(dir.path() / "plain") << "text";
  LaunchPlan not_executable;
  not_executable.program = dir.path() / "plain";
  started = start_child(not_executable);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "Permission denied");
}

}  // namespace
}  // namespace shell_core::process
