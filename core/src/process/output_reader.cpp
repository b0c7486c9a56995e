#include "process/output_reader.hpp"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "process/line_piece_reader.hpp"
#include "process/milestone_line_parser.hpp"
#include "util/utf8.hpp"

namespace shell_core::process {
namespace {

void echo_line(OutputStream stream, const std::string& line) {
  const int fd = stream == OutputStream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&line_feed, 1}};
  // Best effort: a closed or full console loses the line, the log keeps it.
  (void)!::writev(fd, parts, 2);
}

// A shell started with its standard output on a closed pipe must not be
// ended by SIGPIPE from an echo; with the signal blocked the write fails
// with EPIPE instead, on this thread only.
void block_broken_pipe_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void read_child_output(OutputReader reader) {
  block_broken_pipe_signal();
  LinePieceReader pieces(reader.pipe.get());
  std::string piece;
  while (pieces.next(piece)) {
    strip_line_end(piece);
    if (!util::is_valid_utf8(piece)) piece = util::decode_utf8_lossy(piece);
    const std::string& line = piece;
    echo_line(reader.stream, line);
    {
      std::lock_guard lock(reader.log->mutex);
      reader.log->sink.write_line(line);
    }
    if (reader.milestones) {
      if (auto milestone = parse_milestone_line(line)) {
        reader.milestones->record(std::move(*milestone));
      }
    }
  }
}

bool start_output_reader(OutputReader reader) {
  try {
    std::thread(read_child_output, std::move(reader)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace shell_core::process
