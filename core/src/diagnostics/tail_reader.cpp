/*
 * Reads the raw end of a file, decodes it, then drops the cut first line.
 */
#include "diagnostics/tail_reader.hpp"

#include "os/files.hpp"
#include "util/utf8.hpp"

namespace shell_core::diagnostics {

std::string read_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  const auto end = os::read_file_end(path, max_bytes);
  if (!end) return {};
  std::string text = util::decode_utf8_lossy(end->bytes);
  if (end->starts_inside) {
    // Cutting after decoding also removes a U+FFFD left by a character split at the start.
    const auto line_feed = text.find('\n');
    if (line_feed != std::string::npos) text.erase(0, line_feed + 1);
  }
  return text;
}

}  // namespace shell_core::diagnostics
