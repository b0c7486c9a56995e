#include "os/console.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "os/linux/write_all.hpp"

namespace shell_core::os {
namespace {

// A shell started with its standard output on a closed pipe must not be
// ended by SIGPIPE from an echo; with the signal blocked the write fails
// with EPIPE instead, on the writing thread only.
bool block_broken_pipe_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int descriptor(ConsoleStream stream) {
  return stream == ConsoleStream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
}

// The null device is character device 1:3 on every Linux.
bool is_null_device(const struct stat& info) {
  return S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 3;
}

}  // namespace

ConsoleKind console_kind(ConsoleStream stream) {
  struct stat info {};
  if (::fstat(descriptor(stream), &info) != 0) return ConsoleKind::missing;
  if (S_ISREG(info.st_mode) || is_null_device(info)) return ConsoleKind::never_waits;
  return ConsoleKind::may_wait;
}

bool write_console(ConsoleStream stream, std::string_view text) {
  thread_local const bool blocked = block_broken_pipe_signal();
  (void)blocked;
  return write_all(descriptor(stream), text);
}

PipeRead read_pipe(NativeHandle pipe, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(pipe, buffer, capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {PipeRead::Outcome::error, 0};
    if (got == 0) return {PipeRead::Outcome::end_of_stream, 0};
    return {PipeRead::Outcome::data, static_cast<std::size_t>(got)};
  }
}

}  // namespace shell_core::os
