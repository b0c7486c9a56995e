#include "process/output_reader.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "process/console_writer.hpp"
#include "process/line_piece_reader.hpp"
#include "process/milestone_line_parser.hpp"
#include "util/utf8.hpp"

namespace shell_core::process {
namespace {

// A converted run's buffer larger than this is not kept for the life of the
// server.
constexpr std::size_t kKeptTextCapacity = 262144;

// The run as the log and the console take it: every line without its line
// end, valid UTF-8 (invalid sequences replaced), followed by a line feed.
// Most runs are that already and are passed on as they are; the others are
// converted into `converted`.
std::string_view as_log_text(const LineRun& run, std::string& converted) {
  if (run.whole_lines && std::memchr(run.bytes.data(), '\r', run.bytes.size()) == nullptr &&
      util::is_valid_utf8(run.bytes)) {
    return run.bytes;
  }
  converted.clear();
  std::string_view rest = run.bytes;
  while (!rest.empty()) {
    const std::size_t end = run.whole_lines ? rest.find('\n') + 1 : rest.size();
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    strip_line_end(line);
    if (util::is_valid_utf8(line)) {
      converted.append(line);
    } else {
      converted.append(util::decode_utf8_lossy(line));
    }
    converted.push_back('\n');
  }
  return converted;
}

// Records the milestones among `text`'s lines. Only a line holding a brace
// can be one, and few do.
void record_milestones(std::string_view text, MilestoneList& milestones) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t brace = text.find('{', from);
    if (brace == std::string_view::npos) return;
    const std::size_t line_feed = text.rfind('\n', brace);
    const std::size_t begin = line_feed == std::string_view::npos ? 0 : line_feed + 1;
    const std::size_t end = text.find('\n', brace);  // every line ends in one
    if (auto milestone = parse_milestone_line(text.substr(begin, end - begin))) {
      milestones.record(std::move(*milestone));
    }
    from = end + 1;
  }
}

}  // namespace

void read_child_output(OutputReader reader) {
  ConsoleWriter& console = reader.stream == OutputStream::standard_output
                               ? ConsoleWriter::standard_output()
                               : ConsoleWriter::standard_error();
  LinePieceReader runs(reader.pipe.get());
  std::string converted;
  while (const auto run = runs.next()) {
    const std::string_view text = as_log_text(*run, converted);
    if (reader.milestones) record_milestones(text, *reader.milestones);
    // Best effort: a console that cannot take the lines now loses them, the
    // log keeps them.
    console.write_text(text);
    {
      std::lock_guard lock(reader.log->mutex);
      reader.log->sink.write_text(text);
    }
    if (converted.capacity() > kKeptTextCapacity) std::string().swap(converted);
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
