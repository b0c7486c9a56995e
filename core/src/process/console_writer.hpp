// The shell's own console (standard output or standard error) as the output
// readers echo the server's lines to it. A console that cannot take a line
// now (a terminal paused with Ctrl+S, a pipe that nobody reads) loses that
// line: the readers only queue lines here and never wait for the console, so
// the server never blocks on its own output and the log misses nothing.
//
// The console's file description is shared with the terminal and whatever
// else inherited it, so its flags are left alone; a thread of its own does
// the blocking writes instead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "os/console.hpp"

namespace shell_core::process {

class ConsoleWriter {
 public:
  // Room for the lines waiting for the console: enough for a burst and for
  // the longest line piece a reader passes on.
  static constexpr std::size_t kQueuedBytes = 2 * 1048576;

  // Made on first use and never destroyed: the writer thread may still be
  // blocked on the console when the process ends.
  static ConsoleWriter& standard_output();
  static ConsoleWriter& standard_error();

  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues each line and a line feed for the console, in order; a line that
  // does not fit beside those still waiting is dropped. Any thread; waits
  // only for other callers' queueing, never for the console.
  void write_lines(const std::string* lines, std::size_t count);

 private:
  explicit ConsoleWriter(os::ConsoleStream stream);
  void write_queued_lines();  // the writer thread

  const os::ConsoleStream stream_;
  std::mutex mutex_;
  std::condition_variable queued_;
  // The waiting lines joined by line feeds, without the last one: one write
  // hands them all over. Both guarded by mutex_.
  std::string queue_;
  std::size_t queued_lines_ = 0;
  bool running_ = false;  // false when the thread could not start: lines are dropped
};

}  // namespace shell_core::process
