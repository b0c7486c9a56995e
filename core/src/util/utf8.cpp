#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace shell_core::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The top bit of each of a word's eight bytes: set only outside ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Length of the well-formed sequence at `at`, or 0 when it is not one; then
// `valid_prefix` counts the bytes that still belonged to a possible sequence
// (at least 1), which is how far one replacement character reaches.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& valid_prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::uint8_t lead = byte(0);
  valid_prefix = 1;
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }

  const std::size_t available = bytes.size() - at;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available) return 0;
    const std::uint8_t next = byte(i);
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (next < low || next > high) return 0;
    valid_prefix = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  std::size_t ignored = 0;
  while (at < bytes.size()) {
    // ASCII runs are the common case in logs: 32 bytes at a time, then 8.
    while (bytes.size() - at >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, bytes.data() + at, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
      at += 32;
    }
    while (bytes.size() - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & kHighBits) != 0) break;
      at += 8;
    }
    if (at == bytes.size()) break;
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(bytes, at, ignored);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t valid_prefix = 0;
    const std::size_t length = sequence_length(bytes, at, valid_prefix);
    if (length == 0) {
      text.append(kReplacement);
      at += valid_prefix;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace shell_core::util
