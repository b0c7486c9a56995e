// The shell's own console (standard output or standard error) as the output
// readers echo the server's lines to it. A console that cannot take a line
// now (a terminal paused with Ctrl+S, a pipe that nobody reads) loses that
// line: the readers never wait for such a console, so the server never
// blocks on its own output and the log misses nothing.
//
// A console that is a file or the null device takes every write at once
// and is written on the reader's own thread. Any other kind (a terminal, a
// pipe, a socket) may make a writer wait; its file description is shared
// with whatever else inherited it, so its flags are left alone, and a
// thread of its own does the blocking writes of what the readers queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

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

  // Writes or queues `text`, whole lines each ending in a line feed, for the
  // console; the lines that do not fit beside those still waiting are
  // dropped. Any thread; waits only for the file or null device it writes,
  // or for other callers' queueing, never for a reader of the console.
  void write_text(std::string_view text);

 private:
  enum class Mode { discard, direct, queued };

  explicit ConsoleWriter(os::ConsoleStream stream);
  void write_queued_text();  // the writer thread

  const os::ConsoleStream stream_;
  Mode mode_ = Mode::discard;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::string queue_;  // the waiting lines; guarded by mutex_
};

}  // namespace shell_core::process
