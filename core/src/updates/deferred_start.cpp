#include "updates/deferred_start.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

extern char** environ;

namespace shell_core::updates {

using shell_platform::Error;
using shell_platform::Result;

namespace {

// The waiter: a shell that reads the pipe (its standard input, kept as fd 3
// because a background job's own standard input is /dev/null) to its end,
// then replaces itself with the executable. The path is passed as $0, so no
// part of it is ever read as shell syntax. The outer shell puts the waiter in
// the background and exits at once, so it is never this process's child.
constexpr const char* kWaiterScript =
    "exec 3<&0; ( cat <&3 >/dev/null; exec \"$0\" </dev/null 3<&- ) & exit 0";

}  // namespace

DeferredStart::DeferredStart(DeferredStart&& other) noexcept
    : hold_fd_(std::exchange(other.hold_fd_, -1)) {}

DeferredStart& DeferredStart::operator=(DeferredStart&& other) noexcept {
  if (this != &other) {
    if (hold_fd_ >= 0) close(hold_fd_);
    hold_fd_ = std::exchange(other.hold_fd_, -1);
  }
  return *this;
}

DeferredStart::~DeferredStart() {
  if (hold_fd_ >= 0) close(hold_fd_);
}

void DeferredStart::start_when_this_process_ends() && {
  // Closed by the system as the process ends; close-on-exec keeps it from
  // every program this process starts meanwhile.
  hold_fd_ = -1;
}

Result<DeferredStart> DeferredStart::arrange(const std::filesystem::path& executable) {
  int pipe_fds[2];
  // Close-on-exec: no other child of this process may keep the pipe open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Error{"cannot create the restart pipe: " + std::string(std::strerror(errno))};
  }
  const int read_end = pipe_fds[0];
  const int write_end = pipe_fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, read_end, STDIN_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  sigset_t default_signals;
  sigfillset(&default_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = executable.string();
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(kWaiterScript), const_cast<char*>(program.c_str()),
                        nullptr};
  pid_t shell = 0;
  const int spawned = posix_spawn(&shell, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(read_end);
  if (spawned != 0) {
    close(write_end);
    return Error{"cannot start the restart waiter: " + std::string(std::strerror(spawned))};
  }
  int status = 0;
  while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
  return DeferredStart(write_end);
}

}  // namespace shell_core::updates
