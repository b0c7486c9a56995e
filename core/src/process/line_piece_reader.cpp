#include "process/line_piece_reader.hpp"

#include <algorithm>
#include <cstring>

#include "os/console.hpp"

namespace shell_core::process {
namespace {
constexpr std::size_t kReadBufferBytes = 65536;
}

LinePieceReader::LinePieceReader(os::NativeHandle pipe, std::size_t longest_piece)
    : pipe_(pipe), longest_piece_(longest_piece), buffer_(kReadBufferBytes) {}

LinePieceReader::Refill LinePieceReader::refill() {
  const os::PipeRead got = os::read_pipe(pipe_, buffer_.data(), buffer_.size());
  switch (got.outcome) {
    case os::PipeRead::Outcome::data:
      begin_ = 0;
      end_ = got.bytes;
      return Refill::data;
    case os::PipeRead::Outcome::end_of_stream:
      return Refill::end_of_stream;
    case os::PipeRead::Outcome::error:
      break;
  }
  return Refill::error;
}

bool LinePieceReader::next(std::string& piece) {
  piece.clear();
  for (;;) {
    if (begin_ == end_) {
      switch (refill()) {
        case Refill::data:
          break;
        case Refill::end_of_stream:
          // A last line without a line feed still counts.
          return !piece.empty();
        case Refill::error:
          return false;
      }
    }
    const std::size_t room = longest_piece_ - piece.size();
    const std::size_t available = std::min(end_ - begin_, room);
    const char* start = buffer_.data() + begin_;
    const void* line_feed = std::memchr(start, '\n', available);
    const std::size_t take =
        line_feed != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) + 1
            : available;
    piece.append(start, take);
    begin_ += take;
    if (line_feed != nullptr || piece.size() == longest_piece_) return true;
  }
}

bool LinePieceReader::holds_a_whole_line() const {
  return std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr;
}

void strip_line_end(std::string& piece) {
  if (piece.ends_with('\n')) piece.pop_back();
  if (piece.ends_with('\r')) piece.pop_back();
}

}  // namespace shell_core::process
