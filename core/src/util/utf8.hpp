// UTF-8 text from bytes that may not be UTF-8 (a child's output, a file, a
// file name): invalid sequences become U+FFFD, never an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell_core::util {

// `bytes` with every maximal invalid subsequence replaced by one U+FFFD
// (the substitution the Unicode standard recommends and browsers use).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The longest prefix of valid UTF-8 `text` that is at most `limit` bytes
// long and does not split a character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit);

}  // namespace shell_core::util
