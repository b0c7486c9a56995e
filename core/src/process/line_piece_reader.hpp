// Reads a pipe in runs of whole lines, with a bound on how much one line may
// hold: a writer that never sends a line feed cannot make the reader's
// buffer grow past kLongestLinePiece.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/native_handle.hpp"

namespace shell_core::process {

inline constexpr std::size_t kLongestLinePiece = 1048576;

// Output as one read delivered it: either whole lines, each ending in a line
// feed, or one piece without a line feed (the first `longest_piece` bytes of
// a longer line, or the last bytes before the end of the stream).
struct LineRun {
  std::string_view bytes;
  bool whole_lines = true;
};

class LinePieceReader {
 public:
  // Reads from `pipe`, which stays owned by the caller.
  explicit LinePieceReader(os::NativeHandle pipe, std::size_t longest_piece = kLongestLinePiece);

  // Every whole line the buffer holds, reading when it holds none; a piece
  // when a line reaches `longest_piece` bytes or the stream ends without a
  // line feed. Nothing at the end of the stream or on a read error (a line
  // begun then is lost). The run stays valid until the next call.
  std::optional<LineRun> next();

 private:
  // Makes room behind the pending bytes and reads once; false at the end of
  // the stream or on an error.
  bool fill();

  os::NativeHandle pipe_;
  std::size_t longest_piece_;
  std::size_t usual_capacity_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the pending bytes: a line not ended yet
  std::size_t end_ = 0;
  std::size_t unsearched_ = 0;  // where the bytes not yet searched for a line feed begin
  bool ended_ = false;
};

// Removes one trailing line feed, then one trailing carriage return.
void strip_line_end(std::string_view& piece);
void strip_line_end(std::string& piece);

}  // namespace shell_core::process
