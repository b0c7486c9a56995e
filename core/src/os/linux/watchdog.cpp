#include "os/linux/watchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "os/linux/descriptor_passing.hpp"
#include "os/linux/pidfd.hpp"
#include "os/linux/watchdog_program.hpp"

extern char** environ;

namespace shell_core::process {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSettings {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSettings() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// A copy above every descriptor the watchdog gets, so that placing one
// never overwrites another that is still to be placed.
util::UniqueFd high_copy(int fd) {
  return util::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, kWatchdogFirstFreeFd));
}

}  // namespace

std::filesystem::path watchdog_program() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path() / kWatchdogFileName;
}

std::unique_ptr<Watchdog> Watchdog::start(const std::filesystem::path& program,
                                          const ServerCgroup* cgroup) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  util::UniqueFd shell_end(ends[0]);
  util::UniqueFd watchdog_end(ends[1]);

  // Each descriptor the watchdog gets, with its place there.
  util::UniqueFd shell = open_pidfd(::getpid());
  std::vector<std::pair<util::UniqueFd, int>> copies;
  copies.emplace_back(high_copy(watchdog_end.get()), kWatchdogSocketFd);
  if (shell) copies.emplace_back(high_copy(shell.get()), kWatchdogShellFd);
  if (cgroup != nullptr) {
    copies.emplace_back(high_copy(cgroup->folder.get()), kWatchdogCgroupFd);
    copies.emplace_back(high_copy(cgroup->parent.get()), kWatchdogCgroupParentFd);
  }
  for (const auto& [copy, target] : copies) {
    if (!copy) return nullptr;
  }

  SpawnSettings settings;
  auto& actions = settings.actions;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Without a handle on the shell its place holds the null device, never a
  // descriptor the shell happened to leave there.
  if (!shell) {
    posix_spawn_file_actions_addopen(&actions, kWatchdogShellFd, "/dev/null", O_RDONLY, 0);
  }
  for (const auto& [copy, target] : copies) {
    posix_spawn_file_actions_adddup2(&actions, copy.get(), target);
  }
  posix_spawn_file_actions_addclosefrom_np(
      &actions, cgroup != nullptr ? kWatchdogFirstFreeFd : kWatchdogCgroupFd);

  // A session of its own, default dispositions; what it ignores is blocked
  // until it has set that up, so a group signal sent at once cannot end it.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : kWatchdogIgnoredSignals) sigaddset(&blocked, signal_number);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&settings.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&settings.attributes, &blocked);
  posix_spawnattr_setsigdefault(&settings.attributes, &all_signals);

  // Its command line names neither the shell nor a folder that could.
  std::string name(kWatchdogFileName);
  std::string cgroup_name = cgroup != nullptr ? cgroup->name : std::string();
  std::vector<char*> argv{name.data()};
  if (cgroup != nullptr) argv.push_back(cgroup_name.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &settings.attributes, argv.data(), environ);
  if (error != 0) return nullptr;
  return std::unique_ptr<Watchdog>(new Watchdog(pid, std::move(shell_end)));
}

bool Watchdog::watch_server(pid_t pid) {
  util::UniqueFd handle = open_pidfd(pid);
  if (!handle) return false;
  std::lock_guard lock(sending_);
  return send_descriptor(socket_.get(), handle.get());
}

}  // namespace shell_core::process
