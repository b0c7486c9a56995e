/*
 * Starts the server with posix_spawn and waits for its end in two steps. The spawn settings,
 * arguments and environment are all prepared beforehand; the caller gets the pid and the read
 * ends, and the shell's write ends close on return, so a reader can see end of file once the
 * child's side has closed. `wait_for_exit_keeping_pid` comes before `reap`, because reaping frees
 * the pid for reuse.
 */
#include "process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace shell_core::process {
namespace {

struct Pipe {
  util::UniqueFd read_end;
  util::UniqueFd write_end;
};

shell_platform::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs the shell starts; the copies that dup2
  // makes for the child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return shell_platform::Error{std::system_category().message(errno)};
  return Pipe{util::UniqueFd(fds[0]), util::UniqueFd(fds[1])};
}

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

// The pointers lead into `texts`, which must stay alive and unchanged while they are in use. The
// closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> child_environment(const LaunchPlan& plan, char** inherited) {
  std::vector<std::string> entries;
  for (char** entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : plan.environment) {
    const std::string prefix = name + "=";
    // The "=" in the prefix keeps an entry for PATH from erasing PATH_EXTRA. Erasing before adding
    // also lets the later of two plan entries with one name win.
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

shell_platform::Result<StartedChild> start_child(const LaunchPlan& plan) {
  auto output = make_pipe();
  if (!output) return output.error();
  auto errors = make_pipe();
  if (!errors) return errors.error();

  SpawnSettings settings;
  // Its own process group, so the whole group can be signalled; signals the
  // shell blocks or ignores (the toolkit's) are reset for the server.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&settings.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&settings.attributes, 0);
  posix_spawnattr_setsigmask(&settings.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&settings.attributes, &all_signals);

  // The child carries these actions out in the order added: the pipe ends must be duplicated onto
  // 1 and 2 before the last action closes everything from 3 up.
  auto& actions = settings.actions;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.value().write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.value().write_end.get(), STDERR_FILENO);
  if (plan.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, plan.working_directory->c_str());
  }
  // Whatever the rest of the process opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<std::string> arguments;
  arguments.push_back(plan.program.string());
  arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
  std::vector<std::string> environment = child_environment(plan, environ);
  auto argv = pointers_to(arguments);
  auto envp = pointers_to(environment);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, plan.program.c_str(), &actions, &settings.attributes,
                                  argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return shell_platform::Error{std::system_category().message(error)};
  return StartedChild{pid, std::move(output.value().read_end), std::move(errors.value().read_end)};
}

ChildExit wait_for_exit_keeping_pid(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    // An interrupted wait is repeated; any other failure, such as no such child, gives an absent
    // exit code.
    if (errno != EINTR) return {};
  }
  // For a child ended by a signal, `si_status` holds the signal number, so a 9 from SIGKILL would
  // otherwise pass for exit code 9.
  if (info.si_code == CLD_EXITED) return {info.si_status};
  return {};
}

void reap(pid_t pid) {
  siginfo_t info{};
  // Without WNOWAIT this wait collects the child, and only an interruption repeats it.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

}  // namespace shell_core::process
