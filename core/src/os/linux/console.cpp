#include "os/console.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "process/line_batch.hpp"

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

}  // namespace

bool write_console_lines(ConsoleStream stream, const std::string* lines, std::size_t count) {
  thread_local const bool blocked = block_broken_pipe_signal();
  (void)blocked;
  const int fd = stream == ConsoleStream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
  return process::write_lines(fd, lines, count);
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
