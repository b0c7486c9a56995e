#include "process/line_piece_reader.hpp"

#include <algorithm>
#include <cstring>

#include "os/console.hpp"

namespace shell_core::process {
namespace {
constexpr std::size_t kReadBufferBytes = 65536;

// The last line feed in [from, to), searched from the end: in a run of
// lines it is within the last line.
const char* last_line_feed(const char* from, const char* to) {
  while (to != from) {
    --to;
    if (*to == '\n') return to;
  }
  return nullptr;
}
}  // namespace

LinePieceReader::LinePieceReader(os::NativeHandle pipe, std::size_t longest_piece)
    : pipe_(pipe),
      longest_piece_(longest_piece),
      // Never more than one piece: every line the buffer holds whole is one.
      usual_capacity_(std::min(kReadBufferBytes, longest_piece)),
      buffer_(usual_capacity_) {}

bool LinePieceReader::fill() {
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    // Back to the usual size once a long line has gone.
    if (buffer_.size() > usual_capacity_ && pending < usual_capacity_) {
      std::vector<char> smaller(usual_capacity_);
      std::memcpy(smaller.data(), buffer_.data() + begin_, pending);
      buffer_.swap(smaller);
    } else {
      std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
    }
    begin_ = 0;
    end_ = pending;
  }
  unsearched_ = end_;
  if (end_ == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, longest_piece_));
  const os::PipeRead got = os::read_pipe(pipe_, buffer_.data() + end_, buffer_.size() - end_);
  if (got.outcome != os::PipeRead::Outcome::data) {
    ended_ = got.outcome == os::PipeRead::Outcome::end_of_stream;
    if (!ended_) begin_ = end_;  // a read error: what was begun is dropped
    return false;
  }
  end_ += got.bytes;
  return true;
}

std::optional<LineRun> LinePieceReader::next() {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t pending = end_ - begin_;
    // The last line feed: everything up to it is whole lines. The bytes
    // before the last read held none.
    const char* last = last_line_feed(buffer_.data() + unsearched_, buffer_.data() + end_);
    unsearched_ = end_;
    if (last != nullptr) {
      const auto length = static_cast<std::size_t>(last - start) + 1;
      begin_ += length;
      return LineRun{{start, length}, true};
    }
    if (pending == longest_piece_ || (ended_ && pending > 0)) {
      begin_ = end_;
      return LineRun{{start, pending}, false};
    }
    if (ended_ || !fill()) {
      if (!ended_ || begin_ == end_) return std::nullopt;
    }
  }
}

void strip_line_end(std::string_view& piece) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
}

void strip_line_end(std::string& piece) {
  std::string_view view(piece);
  strip_line_end(view);
  piece.resize(view.size());
}

}  // namespace shell_core::process
