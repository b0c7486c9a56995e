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
  switch (os::console_kind(stream)) {
    case os::ConsoleKind::missing:
      return;
    case os::ConsoleKind::never_waits:
      mode_ = Mode::direct;
      return;
    case os::ConsoleKind::may_wait:
      break;
  }
  try {
    std::thread([this] { write_queued_text(); }).detach();
    mode_ = Mode::queued;
  } catch (const std::system_error&) {
    // No thread: nothing reaches the console, the log still gets every line.
  }
}

void ConsoleWriter::write_text(std::string_view text) {
  if (mode_ == Mode::direct) {
    // Best effort: a console that fails loses these lines.
    (void)os::write_console(stream_, text);
    return;
  }
  if (mode_ != Mode::queued) return;
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t room = kQueuedBytes - queue_.size();
    if (text.size() > room) {
      // The whole lines that fit; every line ends in a line feed.
      const std::size_t last = text.rfind('\n', room == 0 ? 0 : room - 1);
      text = room == 0 || last == std::string_view::npos ? std::string_view()
                                                         : text.substr(0, last + 1);
    }
    if (text.empty()) return;
    was_empty = queue_.empty();
    queue_.append(text);
  }
  // The writer sleeps only on an empty queue.
  if (was_empty) queued_.notify_one();
}

void ConsoleWriter::write_queued_text() {
  std::string writing;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return !queue_.empty(); });
      // The emptied buffer goes back, so the two keep their capacity.
      writing.swap(queue_);
      queue_.clear();
    }
    // Best effort: a console that fails loses these lines.
    (void)os::write_console(stream_, writing);
    writing.clear();
  }
}

}  // namespace shell_core::process
