#include "process/output_reader.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/console.hpp"
#include "process/line_piece_reader.hpp"
#include "process/milestone_line_parser.hpp"
#include "util/utf8.hpp"

namespace shell_core::process {
namespace {

// Lines handled together: those the pipe has already delivered, so a batch
// never waits for more output.
constexpr std::size_t kLongestBatch = 256;
constexpr std::size_t kKeptLineCapacity = 4096;

}  // namespace

void read_child_output(OutputReader reader) {
  const os::ConsoleStream console = reader.stream == OutputStream::standard_output
                                        ? os::ConsoleStream::standard_output
                                        : os::ConsoleStream::standard_error;
  LinePieceReader pieces(reader.pipe.get());
  std::vector<std::string> batch(kLongestBatch);
  std::size_t lines = 0;

  const auto pass_on = [&] {
    if (lines == 0) return;
    // Best effort: a closed or full console loses lines, the log keeps them.
    (void)os::write_console_lines(console, batch.data(), lines);
    {
      std::lock_guard lock(reader.log->mutex);
      reader.log->sink.write_lines(batch.data(), lines);
    }
    // A long line's buffer is not kept for the life of the server.
    for (std::size_t i = 0; i < lines; ++i) {
      if (batch[i].capacity() > kKeptLineCapacity) std::string().swap(batch[i]);
    }
    lines = 0;
  };

  for (;;) {
    if (lines == kLongestBatch || !pieces.holds_a_whole_line()) pass_on();
    std::string& line = batch[lines];
    if (!pieces.next(line)) break;
    strip_line_end(line);
    if (!util::is_valid_utf8(line)) line = util::decode_utf8_lossy(line);
    ++lines;
    if (reader.milestones) {
      if (auto milestone = parse_milestone_line(line)) {
        reader.milestones->record(std::move(*milestone));
      }
    }
  }
  pass_on();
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
