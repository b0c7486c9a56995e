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
      if (queued_bytes_ + lines[i].size() + 1 > kQueuedBytes) continue;
      queue_.push_back(lines[i]);
      queued_bytes_ += lines[i].size() + 1;
      queued_any = true;
    }
  }
  if (queued_any) queued_.notify_one();
}

void ConsoleWriter::write_queued_lines() {
  std::vector<std::string> writing;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return !queue_.empty(); });
      // The emptied vector goes back, so the two keep their capacity.
      writing.swap(queue_);
      queued_bytes_ = 0;
    }
    // Best effort: a console that fails loses these lines.
    (void)os::write_console_lines(stream_, writing.data(), writing.size());
    writing.clear();
  }
}

}  // namespace shell_core::process
