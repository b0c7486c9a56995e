// A small process that outlives the shell just long enough to end the
// server's processes when the shell ends without doing so itself (a crash,
// SIGKILL). It notices the shell's end as the end of a pipe whose only
// writer is the shell, then kills the server's control group and the
// process groups it was told about.
//
// It is forked from the (multi-threaded) shell and never execs, so it makes
// raw system calls only. It runs in a session of its own, outside the
// server's control group, and holds no descriptor of the shell but its end
// of the pipe and the control group's kill file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "util/unique_fd.hpp"

namespace shell_core::process {

class Watchdog {
 public:
  // Starts the watchdog. `cgroup_kill` (may be invalid) is the cgroup.kill
  // file of `cgroup_folder`, which the watchdog removes after the kill.
  // Nothing when the process cannot be started.
  static std::unique_ptr<Watchdog> start(util::UniqueFd cgroup_kill,
                                         const std::filesystem::path& cgroup_folder);

  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Adds a process group to end (a server leads its own). Groups that have
  // emptied are forgotten first. Safe from any thread.
  void watch_group(pid_t group);

  pid_t pid() const { return pid_; }

 private:
  struct SharedGroups;
  Watchdog(pid_t pid, util::UniqueFd shell_end, SharedGroups* groups);

  pid_t pid_;
  util::UniqueFd shell_end_;  // closing it (the shell's end) sets the watchdog off
  SharedGroups* groups_;      // a page shared with the watchdog
  std::mutex writer_;
  std::size_t next_slot_ = 0;
};

}  // namespace shell_core::process
