// Containment when the shell is killed: a probe process plays the shell,
// contains a process tree like the supervisor does, and is then killed with
// SIGKILL, so nobody runs any clean-up code in it.
#include "process/containment.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "process/cgroup_location.hpp"
#include "process/child_process.hpp"
#include "process_helpers.hpp"

namespace shell_core::process {
namespace {

using orlo_test::has_gone;

// What one probe process reported on its standard output. The pid is the probe's own, taken from
// starting it; the server is the shell that the probe started and contains, so it is the probe's
// child and not the test's.
struct Probe {
  pid_t pid = -1;
  std::string mechanism;
  std::string note;
  pid_t server = -1;
  std::map<std::string, pid_t> started;  // "plain", "grandchild", "setsid"
};

// Runs the probe with a script that builds three kinds of descendant. The inner shell's child is
// unknown to the outer shell, so its pid travels through the fifo, whose read blocks until it is
// written. A background job of a non-interactive shell leads no group, so setsid keeps its pid and
// $! names the final sleep. The closing wait keeps the server alive.
Probe start_probe() {
  LaunchPlan plan;
  plan.program = ORLO_CONTAINMENT_PROBE;
  plan.arguments = {
      "sleep 1000 & echo plain $!; "
      "f=$(mktemp -u); mkfifo $f; "
      "sh -c 'sleep 1000 & echo $! > \"$0\"; wait' $f & "
      "read g < $f; rm $f; echo grandchild $g; "
      "setsid sleep 1000 & echo setsid $!; "
      "echo ready; wait"};
  auto child = start_child(plan);
  EXPECT_TRUE(child.ok());
  Probe probe;
  probe.pid = child.value().pid;
  for (const auto& line :
       orlo_test::read_lines_until(child.value().standard_output.get(), "ready")) {
    const auto space = line.find(' ');
    // The closing "ready" has no space and carries no value.
    if (space == std::string::npos) continue;
    // Splits at the first space only, so a note keeps its own spaces: "plain 4711" gives the key
    // "plain" and the value "4711". An unknown key has to carry a number, since std::stoi throws
    // otherwise.
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (key == "mechanism")
      probe.mechanism = value;
    else if (key == "note")
      probe.note = value;
    else if (key == "server")
      probe.server = std::stoi(value);
    else
      probe.started[key] = std::stoi(value);
  }
  return probe;
}

TEST(Containment, KillingTheShellEndsTheContainedTree) {
  Probe probe = start_probe();
  // Guards the lookups below: operator[] would quietly insert pid 0 for a process that was not
  // reported.
  ASSERT_EQ(probe.started.size(), 3u);
  ASSERT_NE(probe.mechanism, "none");
  EXPECT_EQ(probe.note, "-");
  std::printf("containment mechanism on this machine: %s\n", probe.mechanism.c_str());

  ::kill(probe.pid, SIGKILL);
  EXPECT_TRUE(orlo_test::wait_until([&] { return has_gone(probe.server); }));
  EXPECT_TRUE(orlo_test::wait_until([&] { return has_gone(probe.started["plain"]); }));
  EXPECT_TRUE(orlo_test::wait_until([&] { return has_gone(probe.started["grandchild"]); }));
  // The setsid sleep has left the server's session and process group, so its end is required only
  // where a control group holds the tree.
  if (probe.mechanism == "control_group") {
    EXPECT_TRUE(orlo_test::wait_until([&] { return has_gone(probe.started["setsid"]); }));
    // The watchdog removes the cgroup once it is empty.
    const auto own = own_cgroup_folder();
    ASSERT_TRUE(own.has_value());
    // The folder carries the pid of the probe, which did the containing: probe 4711 gives
    // "orlo-server-4711".
    const auto folder = *own / ("orlo-server-" + std::to_string(probe.pid));
    EXPECT_TRUE(orlo_test::wait_until([&] { return !std::filesystem::exists(folder); }));
  }
  reap(probe.pid);
  // Under a process group the setsid sleep can outlive the probe, and a failed expectation can
  // leave others behind.
  orlo_test::kill_all(
      {probe.server, probe.started["plain"], probe.started["grandchild"], probe.started["setsid"]});
}

TEST(Containment, TheWatchdogHoldsNothingOfTheShellButItsTwoEnds) {
  Probe probe = start_probe();
  ASSERT_NE(probe.mechanism, "none");
  // The watchdog is not among the reported pids, so it is found as the probe's child that is not
  // the server. It stays -1 if there is none.
  pid_t watchdog = -1;
  for (const auto& entry : list_processes()) {
    if (entry.parent == probe.pid && entry.pid != probe.server) watchdog = entry.pid;
  }
  ASSERT_GT(watchdog, 0);
  const auto open_fds = [&] {
    std::vector<std::string> fds;
    std::error_code ignored;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(watchdog) + "/fd", ignored)) {
      fds.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, and the comparison below is by position.
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  const auto group = [&] {
    const auto entry = read_process(watchdog);
    return entry ? entry->group : -1;
  };
  // The death pipe, and the cgroup's kill file when there is one.
  const std::vector<std::string> expected = probe.mechanism == "control_group"
                                                ? std::vector<std::string>{"0", "1", "2", "3", "4"}
                                                : std::vector<std::string>{"0", "1", "2", "3"};
  // The forked watchdog settles in its own time (slowly under a sanitizer):
  // a session and group of its own, and only its own descriptors.
  orlo_test::wait_until([&] { return group() == watchdog && open_fds() == expected; });
  // The wait's result is ignored, so that these two expectations show which part did not settle.
  EXPECT_EQ(group(), watchdog);
  EXPECT_EQ(open_fds(), expected);
  // Outside the servers' cgroup, so the kill cannot take it down first.
  const std::string cgroup = orlo_test::read_file("/proc/" + std::to_string(watchdog) + "/cgroup");
  EXPECT_EQ(cgroup.find("orlo-server-"), std::string::npos) << cgroup;

  ::kill(probe.pid, SIGKILL);
  EXPECT_TRUE(orlo_test::wait_until([&] { return has_gone(watchdog); }));
  reap(probe.pid);
  orlo_test::kill_all(
      {probe.server, probe.started["plain"], probe.started["grandchild"], probe.started["setsid"]});
}

// Only the third mount is of type cgroup2; the tmpfs and the version 1 mount before it must be
// passed over. Its optional field "shared:9" shifts the later fields, and the octal escape \040 in
// the mount point has to come back as a space.
TEST(CgroupLocation, ReadsTheMountAndTheOwnPath) {
  const std::string mountinfo =
      "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "41 31 0:38 /sub /sys/fs/cgroup/uni\\040fied rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
  const auto mount = find_cgroup2_mount(mountinfo);
  ASSERT_TRUE(mount.has_value());
  EXPECT_EQ(mount->mount_point, "/sys/fs/cgroup/uni fied");
  EXPECT_EQ(mount->root, "/sub");
  EXPECT_FALSE(find_cgroup2_mount("35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw\n"));

  // The unified hierarchy is the entry with number 0 and no controllers; a named version 1
  // hierarchy such as "1:name=systemd:/" does not count.
  EXPECT_EQ(unified_cgroup_path("4:memory:/x\n0::/user.slice/app.scope\n"),
            "/user.slice/app.scope");
  EXPECT_FALSE(unified_cgroup_path("4:memory:/x\n1:name=systemd:/\n"));
}

}  // namespace
}  // namespace shell_core::process
