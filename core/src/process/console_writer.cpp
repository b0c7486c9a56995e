#include "process/console_writer.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace shell_core::process {
namespace {

// A shell started with its console on a closed pipe must not be ended by
// SIGPIPE from an echo; with the signal blocked the write fails with EPIPE
// instead, on this thread only.
void block_broken_pipe_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Best effort: on a failure the rest of `text` is lost.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

ConsoleWriter& ConsoleWriter::standard_output() {
  static ConsoleWriter* const writer = new ConsoleWriter(STDOUT_FILENO);
  return *writer;
}

ConsoleWriter& ConsoleWriter::standard_error() {
  static ConsoleWriter* const writer = new ConsoleWriter(STDERR_FILENO);
  return *writer;
}

ConsoleWriter::ConsoleWriter(int fd) : fd_(fd) {
  try {
    std::thread([this] { write_queued_lines(); }).detach();
    running_ = true;
  } catch (const std::system_error&) {
    // No thread: nothing reaches the console, the log still gets every line.
  }
}

void ConsoleWriter::write_lines(const std::string* lines, std::size_t count) {
  bool queued_any = false;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (queue_.size() + lines[i].size() + 1 > kQueuedBytes) continue;
      queue_.append(lines[i]);
      queue_.push_back('\n');
      queued_any = true;
    }
  }
  if (queued_any) queued_.notify_one();
}

void ConsoleWriter::write_queued_lines() {
  block_broken_pipe_signal();
  std::string writing;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return !queue_.empty(); });
      // The emptied buffer goes back, so the two keep their capacity.
      writing.swap(queue_);
    }
    write_all(fd_, writing);
    writing.clear();
  }
}

}  // namespace shell_core::process
