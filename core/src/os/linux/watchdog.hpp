// The shell's side of the watchdog: a small program of its own
// ("orlo-watchdog", installed beside the shell) that outlives the shell just
// long enough to end the server's processes when the shell ends without
// doing so itself (a crash, SIGKILL, a kill by name). It knows the shell by
// a handle (pidfd) the shell gives it, which reports the shell's end, and
// which no other process can inherit the way a number or a parent can be;
// the end of a socket whose only other end the shell holds tells it too.
//
// Its own name, so that no signal sent to the shell by name reaches it; a
// session of its own, so that no signal to the shell's group or session
// does; and it ignores the signals by which a group is asked to end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "os/linux/server_cgroup.hpp"
#include "util/unique_fd.hpp"

namespace shell_core::process {

// The watchdog's file name, beside the shell's executable.
inline constexpr std::string_view kWatchdogFileName = "orlo-watchdog";

class Watchdog {
 public:
  // Starts the watchdog from `program`. With `cgroup`, it ends that cgroup
  // and then removes it; without, it finds the processes the shell adopts
  // (see adopted_children.hpp) by itself. Nothing when it cannot be started.
  static std::unique_ptr<Watchdog> start(const std::filesystem::path& program,
                                         const ServerCgroup* cgroup);

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Hands the watchdog a handle (pidfd) on a started server, which it ends
  // with everything that belongs to it. False when it could not be handed
  // over. Safe from any thread.
  bool watch_server(pid_t pid);

  pid_t pid() const { return pid_; }

 private:
  Watchdog(pid_t pid, util::UniqueFd socket) : pid_(pid), socket_(std::move(socket)) {}

  pid_t pid_;
  // Never closed by the shell: the watchdog acts when the shell's process
  // ends and the kernel closes it.
  util::UniqueFd socket_;
  std::mutex sending_;
};

// Where the shell's watchdog program is: beside the running executable.
std::filesystem::path watchdog_program();

}  // namespace shell_core::process
