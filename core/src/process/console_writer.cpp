#include "process/console_writer.hpp"

#include <system_error>
#include <thread>

namespace shell_core::process {

ConsoleWriter& ConsoleWriter::standard_output() {
  static ConsoleWriter* const writer = new ConsoleWriter(os::ConsoleStream::standard_output);
  return *writer;
}

ConsoleWriter& ConsoleWriter::standard_error() {
  static ConsoleWriter* const writer = new ConsoleWriter(os::ConsoleStream::standard_error);
  return *writer;
}

ConsoleWriter::ConsoleWriter(os::ConsoleStream stream) : stream_(stream) {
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
      if (queue_.size() + lines[i].size() + 2 > kQueuedBytes) continue;
      if (queued_lines_ > 0) queue_.push_back('\n');
      queue_.append(lines[i]);
      ++queued_lines_;
      queued_any = true;
    }
  }
  if (queued_any) queued_.notify_one();
}

void ConsoleWriter::write_queued_lines() {
  std::string writing;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return queued_lines_ > 0; });
      // The emptied buffer goes back, so the two keep their capacity.
      writing.swap(queue_);
      queue_.clear();
      queued_lines_ = 0;
    }
    // One line holding them all: the console writer adds the last line feed.
    // Best effort: a console that fails loses these lines.
    (void)os::write_console_lines(stream_, &writing, 1);
  }
}

}  // namespace shell_core::process
