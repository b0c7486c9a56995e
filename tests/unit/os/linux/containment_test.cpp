// Containment when the shell is killed: a probe process plays the shell,
// starts a process tree the way the supervisor starts the server, and is
// then killed with SIGKILL, so nobody runs any clean-up code in it. Each
// case runs on the machine as it is (a cgroup where one can be made) and,
// where the test may (root), with the cgroup file system made read-only for
// the probe, as on a machine without a writable cgroup.
#include "os/linux/containment.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "machine_cgroup.hpp"
#include "os/linux/cgroup_location.hpp"
#include "os/linux/child_process.hpp"
#include "os/linux/pidfd.hpp"
#include "process_helpers.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;
using orlo_test::has_gone;

// --- a PID namespace of the test's own

constexpr const char* kInOwnPidNamespace = "ORLO_TEST_IN_OWN_PID_NAMESPACE";

bool in_own_pid_namespace() {
  return std::getenv(kInOwnPidNamespace) != nullptr;
}

int run_and_wait(std::vector<std::string> arguments, bool marked = false) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  if (marked) environment.push_back(std::string(kInOwnPidNamespace) + "=1");
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<std::string> kUnshare = {"unshare",      "--pid",        "--fork",
                                           "--mount-proc", "--kill-child", "--"};

// Whether this machine lets the test make PID namespaces (root, or a
// user namespace allowing it).
bool pid_namespaces_available() {
  auto command = kUnshare;
  command.push_back("true");
  return run_and_wait(command) == 0;
}

// Runs the current test once more, as the first process of a PID namespace
// of its own with that namespace's /proc: the reaper of every orphan in it,
// free to choose the numbers its processes get (ns_last_pid), and unable to
// reach any process outside. When it ends, so does everything in it.
void run_in_own_pid_namespace() {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  auto command = kUnshare;
  command.push_back(fs::read_symlink("/proc/self/exe"));
  command.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
  EXPECT_EQ(run_and_wait(command, true), 0) << "the run in a PID namespace of its own failed";
}

// Inside the test's own PID namespace: the next processes get numbers from
// a random point on, so that names made of them (a cgroup's) do not meet
// those of a test in another namespace.
void number_from_a_random_point() {
  std::random_device random;
  std::ofstream("/proc/sys/kernel/ns_last_pid")
      << std::uniform_int_distribution(1000, 20000)(random);
}

enum class Machine { as_it_is, without_writable_cgroup };

std::string name_of(Machine machine) {
  return machine == Machine::as_it_is ? "AsItIs" : "WithoutWritableCgroup";
}

// A process the test started (directly or not), held by a handle so that
// neither a check nor a clean-up can ever reach a newcomer with its number.
class Held {
 public:
  Held() = default;
  explicit Held(pid_t pid) : pid_(pid), handle_(open_pidfd(pid)) {}
  pid_t pid() const { return pid_; }
  // Ended (or never seen): it runs no more.
  bool has_ended() const {
    if (!handle_) return true;
    pollfd ready{handle_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  void kill() const {
    if (handle_) signal_through(handle_.get(), SIGKILL);
  }

 private:
  pid_t pid_ = -1;
  util::UniqueFd handle_;
};

struct Probe {
  pid_t pid = -1;  // a child of the test: its number is safe until collected
  std::string mechanism;
  std::string note;
  Held server;
  std::map<std::string, Held> started;  // "plain", "grandchild", "setsid", "detached"
  std::vector<std::string> other_lines;

  std::vector<const Held*> everything() const {
    std::vector<const Held*> all{&server};
    for (const auto& [kind, process] : started) all.push_back(&process);
    return all;
  }
};

// A server with a plain child, a grandchild through a sub-shell, a child in
// a session of its own, and a helper in a session of its own whose parent
// ends at once (without a cgroup the shell adopts it). Every pid comes back
// through a fifo, so all are printed before "ready".
const std::string kServerTree =
    "sleep 1000 & echo plain $!; "
    "f=$(mktemp -u); mkfifo $f; "
    "sh -c 'sleep 1000 & echo $! > \"$0\"; wait' $f & "
    "read g < $f; echo grandchild $g; "
    "setsid sleep 1000 & echo setsid $!; "
    "setsid -f sh -c 'echo $$ > \"$0\"; exec sleep 1000' $f; "
    "read d < $f; rm $f; echo detached $d; "
    "echo ready; wait";

Probe start_probe(const std::string& script, Machine machine, const std::string& more = "",
                  const fs::path& program = ORLO_CONTAINMENT_PROBE) {
  LaunchPlan plan;
  plan.program = program;
  plan.arguments = {script};
  if (machine == Machine::without_writable_cgroup) plan.arguments.push_back("unwritable-cgroup");
  if (!more.empty()) plan.arguments.push_back(more);
  auto child = start_child(plan);
  EXPECT_TRUE(child.ok());
  Probe probe;
  probe.pid = child.value().pid;
  for (const auto& line :
       orlo_test::read_lines_until(child.value().standard_output.get(), "ready")) {
    const auto space = line.find(' ');
    if (space == std::string::npos) {
      probe.other_lines.push_back(line);
      continue;
    }
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (key == "mechanism")
      probe.mechanism = value;
    else if (key == "note")
      probe.note = value;
    else if (key == "server")
      probe.server = Held(std::stoi(value));
    else
      probe.started.emplace(key, Held(std::stoi(value)));
  }
  return probe;
}

void end_probe(const Probe& probe) {
  ::kill(probe.pid, SIGKILL);
  (void)wait_for_exit_keeping_pid(probe.pid);
  reap(probe.pid);
  for (const Held* process : probe.everything()) process->kill();
}

// The probe's watchdog, found while the probe lives. It may still be on its
// way to its own program when the probe's server is ready.
Held watchdog_of(const Probe& probe, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  pid_t found = -1;
  orlo_test::wait_until(
      [&] {
        for (const auto& child : children_of(probe.pid)) {
          if (orlo_test::read_file("/proc/" + std::to_string(child.pid) + "/comm") ==
              "orlo-watchdog\n") {
            found = child.pid;
            return true;
          }
        }
        return false;
      },
      limit);
  return found > 0 ? Held(found) : Held();
}

bool all_end(const Probe& probe) {
  for (const Held* process : probe.everything()) {
    if (!orlo_test::wait_until([&] { return process->has_ended(); })) {
      ADD_FAILURE() << process->pid() << " runs on";
      return false;
    }
  }
  return true;
}

// What each of a process's descriptors is: "/dev/null", "socket:[...]",
// "anon_inode:[pidfd]", a folder...
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    found[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), error);
  }
  return found;
}

// The process that the handle `fd` of `holder` names, if it is one.
std::optional<pid_t> named_by_handle(pid_t holder, int fd) {
  const std::string proc = "/proc/" + std::to_string(holder);
  std::error_code error;
  if (fs::read_symlink(proc + "/fd/" + std::to_string(fd), error) != "anon_inode:[pidfd]") {
    return std::nullopt;
  }
  const std::string info = orlo_test::read_file(proc + "/fdinfo/" + std::to_string(fd));
  const auto at = info.find("\nPid:\t");
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(info.substr(at + 6));
}

// The processes a watchdog holds handles on.
std::set<pid_t> held_by(pid_t watchdog) {
  std::set<pid_t> held;
  for (const auto& [fd, target] : descriptors(watchdog)) {
    if (const auto named = named_by_handle(watchdog, fd)) held.insert(*named);
  }
  return held;
}

// Without a cgroup the shell adopts the detached helper, and the watchdog,
// looking ten times a second, takes a handle on it: an orphan the shell is
// killed before it was seen is the fallback's known gap, not a failure here.
bool watchdog_has_seen_the_detached_helper(const Probe& probe, const Held& watchdog) {
  const pid_t detached = probe.started.at("detached").pid();
  return orlo_test::wait_until([&] { return held_by(watchdog.pid()).contains(detached); });
}

fs::path server_cgroup_of(const Probe& probe) {
  const auto own = own_cgroup_folder();
  return own ? *own / ("orlo-server-" + std::to_string(probe.pid)) : fs::path();
}

class ContainmentTest : public testing::TestWithParam<Machine> {
 protected:
  bool skipped(const Probe& probe) { return probe.mechanism == "unavailable"; }

  std::string expected_mechanism() const {
    if (GetParam() == Machine::without_writable_cgroup) return "subreaper";
    return orlo_test::machine_allows_a_server_cgroup() ? "control_group" : "subreaper";
  }
};

TEST_P(ContainmentTest, KillingTheShellEndsEverythingOfTheServer) {
  Probe probe = start_probe(kServerTree, GetParam());
  if (skipped(probe)) GTEST_SKIP() << "the cgroup cannot be made unwritable here (not root)";
  ASSERT_EQ(probe.started.size(), 4u) << testing::PrintToString(probe.other_lines);
  EXPECT_EQ(probe.mechanism, expected_mechanism());
  EXPECT_EQ(probe.note,
            probe.mechanism == "control_group" ? "-" : std::string(kSubreaperContainmentNote));
  std::printf("containment mechanism: %s\n", probe.mechanism.c_str());
  if (probe.mechanism == "control_group") {
    // Born inside its cgroup, and everything it started with it.
    for (const Held* process : probe.everything()) {
      const std::string where =
          orlo_test::read_file("/proc/" + std::to_string(process->pid()) + "/cgroup");
      EXPECT_NE(where.find("/orlo-server-" + std::to_string(probe.pid) + "\n"), std::string::npos)
          << process->pid() << ": " << where;
    }
  }

  const Held watchdog = watchdog_of(probe);
  ASSERT_GT(watchdog.pid(), 0);
  if (probe.mechanism == "subreaper") {
    const auto entry = read_process(probe.started.at("detached").pid());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->parent, probe.pid);
    EXPECT_TRUE(watchdog_has_seen_the_detached_helper(probe, watchdog));
  }

  ::kill(probe.pid, SIGKILL);
  EXPECT_TRUE(all_end(probe));
  // Its work done, the watchdog leaves, and takes the cgroup with it.
  EXPECT_TRUE(orlo_test::wait_until([&] { return watchdog.has_ended(); }));
  if (probe.mechanism == "control_group") {
    EXPECT_FALSE(fs::exists(server_cgroup_of(probe)));
  }
  end_probe(probe);
}

TEST_P(ContainmentTest, TheWatchdogIsAProgramOfItsOwnThatGroupSignalsDoNotEnd) {
  Probe probe = start_probe(kServerTree, GetParam());
  if (skipped(probe)) GTEST_SKIP() << "the cgroup cannot be made unwritable here (not root)";
  const Held watchdog = watchdog_of(probe);
  ASSERT_GT(watchdog.pid(), 0);
  const std::string proc = "/proc/" + std::to_string(watchdog.pid());

  // No name the shell goes by, and nothing of the shell in its command line.
  const std::string shell_name = fs::path(ORLO_CONTAINMENT_PROBE).filename();
  const std::string command_line = orlo_test::read_file(proc + "/cmdline");
  EXPECT_EQ(command_line.find(shell_name), std::string::npos) << command_line;
  EXPECT_TRUE(command_line.starts_with(std::string("orlo-watchdog") + '\0')) << command_line;

  // A session of its own; the standard streams on /dev/null, its socket, a
  // handle on the shell, the cgroup's folders with a cgroup, and otherwise
  // only process handles.
  const auto entry = read_process(watchdog.pid());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->session, watchdog.pid());
  EXPECT_EQ(entry->group, watchdog.pid());
  for (const auto& [fd, target] : descriptors(watchdog.pid())) {
    if (fd <= 2) {
      EXPECT_EQ(target, "/dev/null") << fd;
    } else if (fd == 3) {
      EXPECT_TRUE(target.starts_with("socket:")) << target;
    } else if (fd == 4) {
      EXPECT_EQ(named_by_handle(watchdog.pid(), fd), probe.pid) << target;
    } else if (fd <= 6 && probe.mechanism == "control_group") {
      EXPECT_TRUE(fs::is_directory(target)) << target;
    } else if (target.starts_with("/proc/")) {
      // A process entry it is reading at that moment, closed once read.
      continue;
    } else {
      EXPECT_EQ(target, "anon_inode:[pidfd]") << fd;
    }
  }
  // Outside the servers' cgroup, so ending it cannot take the watchdog first.
  const std::string cgroup = orlo_test::read_file(proc + "/cgroup");
  EXPECT_EQ(cgroup.find("orlo-server-"), std::string::npos) << cgroup;

  if (probe.mechanism == "subreaper") {
    ASSERT_TRUE(watchdog_has_seen_the_detached_helper(probe, watchdog));
  }

  // What a terminal, a session's end or a service manager sends to a group;
  // then the shell goes, and the watchdog still does its work.
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    ASSERT_EQ(::kill(watchdog.pid(), signal_number), 0);
  }
  ::kill(probe.pid, SIGKILL);
  EXPECT_TRUE(all_end(probe));
  EXPECT_TRUE(orlo_test::wait_until([&] { return watchdog.has_ended(); }));
  end_probe(probe);
}

// Numbers are chosen through ns_last_pid, in a PID namespace of the test's
// own, so that no other process on the machine is given a number it did not
// expect.
TEST_P(ContainmentTest, AServerEndedBeforeTheShellIsNotMistakenForANewcomerWithItsNumber) {
  if (!in_own_pid_namespace()) {
    if (!pid_namespaces_available()) GTEST_SKIP() << "no PID namespace can be made here (not root)";
    return run_in_own_pid_namespace();
  }
  number_from_a_random_point();
  Probe probe = start_probe("echo ready", GetParam(), "collect");
  if (skipped(probe)) GTEST_SKIP() << "the cgroup cannot be made unwritable here (not root)";
  const Held watchdog = watchdog_of(probe);
  ASSERT_GT(watchdog.pid(), 0);
  // The probe collects its ended server, as the supervisor does; then a
  // stranger gets its number, leading a group and a session of that number.
  const pid_t number = probe.server.pid();
  ASSERT_TRUE(orlo_test::wait_until([&] { return !read_process(number).has_value(); }));
  std::optional<StartedChild> stranger;
  for (int tries = 0; tries < 500 && !stranger; ++tries) {
    std::ofstream(std::string("/proc/sys/kernel/ns_last_pid")) << number - 1;
    LaunchPlan plan;
    plan.program = "/bin/sleep";
    plan.arguments = {"1000"};
    auto started = start_child(plan);
    ASSERT_TRUE(started.ok());
    if (started.value().pid == number) {
      stranger = std::move(started.value());
    } else {
      ::kill(started.value().pid, SIGKILL);
      reap(started.value().pid);
    }
  }
  ASSERT_TRUE(stranger.has_value()) << "no process could be given the number " << number;

  ::kill(probe.pid, SIGKILL);
  EXPECT_TRUE(orlo_test::wait_until([&] { return watchdog.has_ended(); }));
  EXPECT_FALSE(has_gone(stranger->pid)) << "the watchdog ended a stranger";
  ::kill(stranger->pid, SIGKILL);
  reap(stranger->pid);
  end_probe(probe);
}

INSTANTIATE_TEST_SUITE_P(Machines, ContainmentTest,
                         testing::Values(Machine::as_it_is, Machine::without_writable_cgroup),
                         [](const testing::TestParamInfo<Machine>& machine) {
                           return name_of(machine.param);
                         });

TEST(Containment, WithoutItsWatchdogTheShellSaysSoAndMakesNoCgroup) {
  // The probe alone in a folder, as an installation missing the watchdog.
  orlo_test::TempDir dir;
  const fs::path alone = dir.path() / "probe";
  fs::copy_file(ORLO_CONTAINMENT_PROBE, alone);
  Probe probe =
      start_probe("sleep 1000 & echo plain $!; echo ready; wait", Machine::as_it_is, "", alone);
  EXPECT_EQ(probe.mechanism, "none");
  EXPECT_EQ(probe.note, std::string(kContainmentUnavailableNote));
  EXPECT_GT(probe.server.pid(), 0);
  // Its start failed before the probe said which mechanism it has.
  EXPECT_EQ(watchdog_of(probe, std::chrono::milliseconds(0)).pid(), -1);
  const auto folder = server_cgroup_of(probe);
  EXPECT_TRUE(folder.empty() || !fs::exists(folder)) << folder;
  end_probe(probe);
}

// The shell killed in the instant after it handed its server to the
// watchdog, and the watchdog starting only after that: its parent is by
// then the reaper that adopted it (here this test, as the first process of
// its PID namespace), whose other children, services leading sessions of
// their own, are none of the shell's and must live on. The server the
// shell handed over still ends.
TEST(containment, watchdog_ignores_a_parent_it_was_not_given) {
  if (!in_own_pid_namespace()) {
    if (!pid_namespaces_available()) GTEST_SKIP() << "no PID namespace can be made here (not root)";
    return run_in_own_pid_namespace();
  }
  ASSERT_EQ(::getpid(), 1);
  number_from_a_random_point();

  // The probe alone in a folder, with a watchdog that becomes the real one
  // only once the probe has gone and this test has taken it in.
  orlo_test::TempDir dir;
  const fs::path probe_program = dir.path() / "probe";
  fs::copy_file(ORLO_CONTAINMENT_PROBE, probe_program);
  const fs::path real_watchdog = fs::path(ORLO_CONTAINMENT_PROBE).parent_path() / "orlo-watchdog";
  const fs::path late_watchdog = dir.path() / "orlo-watchdog";
  std::ofstream(late_watchdog) << "#!/bin/sh\n"
                               << "while read -r _ _ _ parent _ < /proc/$$/stat && "
                                  "[ \"$parent\" != 1 ]; do sleep 0.01; done\n"
                               << "exec '" << real_watchdog.string() << "' \"$@\"\n";
  fs::permissions(late_watchdog, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);

  for (const Machine machine : {Machine::without_writable_cgroup, Machine::as_it_is}) {
    SCOPED_TRACE(name_of(machine));
    // The reaper's own services: each leads a session of its own, one with a
    // child.
    std::vector<StartedChild> services;
    for (const char* script : {"exec sleep 1000", "sleep 1000 & echo $!; echo ready; wait"}) {
      auto started = start_child({"/bin/sh", {"-c", script}, {}, std::nullopt});
      ASSERT_TRUE(started.ok());
      services.push_back(std::move(started.value()));
    }
    const auto child_lines =
        orlo_test::read_lines_until(services[1].standard_output.get(), "ready");
    ASSERT_EQ(child_lines.size(), 2u);
    std::vector<Held> unrelated;
    for (const auto& service : services) unrelated.emplace_back(service.pid);
    unrelated.emplace_back(std::stoi(child_lines[0]));

    Probe probe = start_probe("echo ready; exec sleep 1000", machine, "", probe_program);
    ASSERT_NE(probe.mechanism, "unavailable");
    const Held watchdog = watchdog_of(probe);
    ASSERT_GT(watchdog.pid(), 0);
    ::kill(probe.pid, SIGKILL);
    (void)wait_for_exit_keeping_pid(probe.pid);
    reap(probe.pid);

    EXPECT_TRUE(all_end(probe)) << "the server the shell handed over ends";
    EXPECT_TRUE(orlo_test::wait_until([&] { return watchdog.has_ended(); }));
    for (const Held& process : unrelated) {
      EXPECT_FALSE(process.has_ended()) << process.pid() << " was ended";
      process.kill();
    }
    for (const auto& service : services) reap(service.pid);
  }
}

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

  EXPECT_EQ(unified_cgroup_path("4:memory:/x\n0::/user.slice/app.scope\n"),
            "/user.slice/app.scope");
  EXPECT_FALSE(unified_cgroup_path("4:memory:/x\n1:name=systemd:/\n"));
}

}  // namespace
}  // namespace shell_core::process
