/*
 * Reduces a proposed path to one file name: takes the last component, decodes it to code points,
 * replaces and trims, then encodes it again. Working on whole characters keeps the checks from
 * mistaking part of a multi-byte sequence for a control character.
 */
#include "downloads/clean_name.hpp"

#include <glib.h>

#include <filesystem>

namespace shell_core::downloads {
namespace {

constexpr std::string_view kFallbackName = "download";
constexpr std::string_view kReservedCharacters = "<>:\"/\\|?*";

constexpr gunichar kReplacementCharacter = 0xFFFD;

// Decodes UTF-8; each byte that starts no valid sequence becomes U+FFFD.
std::u32string decode(const std::string& bytes) {
  std::u32string characters;
  const char* p = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  while (p < end) {
    if (*p == '\0') {  // valid text, though GLib's validator refuses it
      characters.push_back(U'\0');
      ++p;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // -1 marks an invalid sequence, -2 one cut off at the end. Stepping a single byte lets
    // decoding resume at the next valid character.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      characters.push_back(kReplacementCharacter);
      ++p;
    } else {
      characters.push_back(c);
      p = g_utf8_next_char(p);
    }
  }
  return characters;
}

bool is_control(gunichar c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool must_be_replaced(gunichar c) {
  // Without the 0x80 bound the cast could narrow a larger code point to a reserved character, as
  // U+013A to ':'.
  return is_control(c) ||
         (c < 0x80 && kReservedCharacters.find(static_cast<char>(c)) != std::string_view::npos);
}

}  // namespace

std::string clean_name(std::string_view proposed_destination) {
  const std::string final_component =
      std::filesystem::path(proposed_destination).filename().string();
  // On POSIX a backslash is no separator, so "a\b.pdf" arrives whole and leaves as "a_b.pdf".
  std::u32string characters = decode(final_component);
  for (char32_t& c : characters) {
    if (must_be_replaced(c)) c = U'_';
  }

  // Replacement came first, so a trailing tab is already an underscore and stays. ".." is emptied
  // here and takes the fallback name.
  while (!characters.empty() && (characters.back() == U'.' || characters.back() == U' ')) {
    characters.pop_back();
  }
  std::size_t first = 0;
  while (first < characters.size() && g_unichar_isspace(characters[first])) ++first;
  characters.erase(0, first);

  if (characters.empty()) return std::string(kFallbackName);

  std::string name;
  for (const char32_t c : characters) {
    // g_unichar_to_utf8 writes up to six bytes and no terminator, hence the explicit length.
    gchar encoded[6];
    name.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(c, encoded)));
  }
  return name;
}

}  // namespace shell_core::downloads
