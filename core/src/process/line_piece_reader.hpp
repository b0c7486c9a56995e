// Reads a pipe line by line with a bound on how much one line may hold: a
// writer that never sends a line feed cannot make the reader's buffer grow
// past kLongestLinePiece.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "os/native_handle.hpp"

namespace shell_core::process {

inline constexpr std::size_t kLongestLinePiece = 1048576;

class LinePieceReader {
 public:
  // Reads from `pipe`, which stays owned by the caller.
  explicit LinePieceReader(os::NativeHandle pipe, std::size_t longest_piece = kLongestLinePiece);

  // The bytes up to and including the next line feed, or the next
  // `longest_piece` bytes of a longer line, or the rest before the end of
  // the stream. False at the end of the stream or on a read error.
  bool next(std::string& piece);

  // Whether `next` can deliver a whole line without waiting for the pipe.
  bool holds_a_whole_line() const;

 private:
  enum class Refill { data, end_of_stream, error };
  Refill refill();

  os::NativeHandle pipe_;
  std::size_t longest_piece_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Removes one trailing line feed, then one trailing carriage return.
void strip_line_end(std::string& piece);

}  // namespace shell_core::process
