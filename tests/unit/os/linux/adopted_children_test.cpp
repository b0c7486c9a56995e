// The shell as a child subreaper: which ended children it collects, and
// which it leaves to whoever started them.
#include "os/linux/adopted_children.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "os/linux/child_process.hpp"
#include "process_helpers.hpp"

extern char** environ;

namespace shell_core::process {
namespace {

// A child that ends only once its parent has been collected, so that it is
// always handed on: a shell collects a background child that ended before
// the shell itself did. Its output goes elsewhere, so that the parent's
// output ends with the parent.
const std::string kOutlivesItsParent =
    "sh -c 'while kill -0 \"$1\" 2>/dev/null; do sleep 0.01; done' sh $$ >/dev/null";

// An ended child of this process, waiting to be collected.
bool waits_to_be_collected(pid_t pid) {
  const auto entry = read_process(pid);
  return entry && entry->has_ended() && entry->parent == ::getpid();
}

// Starts `script` in this process's session, as the toolkit starts its
// children, with its standard output on a pipe; answers its pid.
pid_t spawn_in_session(const std::string& script, int& output) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  std::string program = "/bin/sh";
  std::string option = "-c";
  std::string text = script;
  char* arguments[] = {program.data(), option.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  output = ends[0];
  return error == 0 ? pid : -1;
}

// The pid a launcher printed once it had started it; the launcher is then
// collected, as whoever started it does, and what it started comes to this
// process.
pid_t orphan_of(pid_t launcher, int output) {
  const auto lines = orlo_test::read_lines_until(output, "");
  ::close(output);
  ::waitpid(launcher, nullptr, 0);
  return lines.size() == 1 ? std::stoi(lines[0]) : -1;
}

TEST(AdoptedChildReaper, TellsAnEndedChildWithoutCollectingIt) {
  EXPECT_FALSE(any_child_ended());
  int output = -1;
  const pid_t child = spawn_in_session("exit 7", output);
  ::close(output);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(orlo_test::wait_until([] { return any_child_ended(); }));
  EXPECT_TRUE(waits_to_be_collected(child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_FALSE(any_child_ended());
}

TEST(AdoptedChildReaper, CollectsTheEndedChildrenNobodyElseWill) {
  ASSERT_TRUE(set_child_subreaper(true));
  AdoptedChildReaper reaper;

  // A server's helper in a session of its own whose parent ends at once:
  // it comes to this process, and ends a moment later.
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", "setsid " + kOutlivesItsParent + " & echo $!"};
  auto launcher = start_child(plan);
  ASSERT_TRUE(launcher.ok());
  const auto lines = orlo_test::read_lines_until(launcher.value().standard_output.get(), "");
  ASSERT_EQ(lines.size(), 1u);
  const pid_t adopted = std::stoi(lines[0]);
  EXPECT_EQ(wait_for_exit_keeping_pid(launcher.value().pid).exit_code, 0);
  reap(launcher.value().pid);

  // A server that ended, which its waiter is to collect.
  reaper.server_starting();
  plan.arguments = {"-c", "exit 3"};
  auto server = start_child(plan);
  ASSERT_TRUE(server.ok());
  reaper.server_started(server.value().pid);

  // The toolkit's children, in this process's session: one it collects at
  // once, one it watches through a handle and collects later.
  int output = -1;
  const pid_t collected_at_once = spawn_in_session("exit 0", output);
  ::close(output);
  const pid_t watched = spawn_in_session("exit 0", output);
  ::close(output);
  util::UniqueFd watch = open_pidfd(watched);
  ASSERT_TRUE(watch);

  // A process the toolkit left in the session: started by a child of its
  // that ended (a web process that died, a helper spawned and let go).
  int launcher_output = -1;
  const pid_t session_launcher =
      spawn_in_session(kOutlivesItsParent + " & echo $!", launcher_output);
  const pid_t left_in_session = orphan_of(session_launcher, launcher_output);
  ASSERT_GT(left_in_session, 0);

  ASSERT_TRUE(orlo_test::wait_until([&] {
    for (pid_t pid : {adopted, server.value().pid, collected_at_once, watched, left_in_session}) {
      if (!waits_to_be_collected(pid)) return false;
    }
    return true;
  }));

  // One round.
  reaper.collect_ended();
  EXPECT_FALSE(read_process(adopted).has_value()) << "the adopted child is collected at once";
  EXPECT_TRUE(waits_to_be_collected(server.value().pid)) << "the server is left to its waiter";
  for (pid_t pid : {collected_at_once, watched, left_in_session}) {
    EXPECT_TRUE(waits_to_be_collected(pid)) << pid << " in the session is left for a round";
  }
  EXPECT_EQ(::waitpid(collected_at_once, nullptr, 0), collected_at_once);

  // The next round: what nobody collected meanwhile, and nothing holds.
  reaper.collect_ended();
  EXPECT_FALSE(read_process(left_in_session).has_value())
      << "the orphan of the session is collected";
  EXPECT_TRUE(waits_to_be_collected(watched)) << "a child watched through a handle is left";
  EXPECT_TRUE(waits_to_be_collected(server.value().pid)) << "the server is left to its waiter";

  EXPECT_TRUE(collect_ended_child(watch.get()));
  EXPECT_EQ(wait_for_exit_keeping_pid(server.value().pid).exit_code, 3);
  reaper.server_collected(server.value().pid);
  reap(server.value().pid);
  set_child_subreaper(false);
}

}  // namespace
}  // namespace shell_core::process
