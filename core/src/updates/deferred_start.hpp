// Starts the updated program once this process has ended.
//
// The shell runs as a single instance: a new copy started while this one is
// alive would hand over to it and exit. So the new executable is started by a
// small waiter in a session of its own, which holds the read end of a pipe
// whose write end only this process has: the pipe closes when this process
// ends, however it ends, and only then does the waiter run the executable.
#pragma once

#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

class DeferredStart {
 public:
  DeferredStart(DeferredStart&& other) noexcept;
  DeferredStart& operator=(DeferredStart&& other) noexcept;
  DeferredStart(const DeferredStart&) = delete;
  DeferredStart& operator=(const DeferredStart&) = delete;
  // Closes this process's end of the pipe: the executable starts now.
  ~DeferredStart();

  // Keeps this process's end of the pipe open for as long as the process
  // lives: the executable starts once it has ended, however it ends.
  void start_when_this_process_ends() &&;

  // Arranges for `executable` to start, without arguments, with standard input
  // from /dev/null, detached from this process's session, once this process
  // has ended or the returned object is destroyed.
  static shell_platform::Result<DeferredStart> arrange(const std::filesystem::path& executable);

 private:
  explicit DeferredStart(int hold_fd) : hold_fd_(hold_fd) {}
  int hold_fd_ = -1;
};

}  // namespace shell_core::updates
