/*
 * Parses semantic versions strictly and puts them in order. Parsing cuts the text from its end:
 * build metadata goes first, then the pre-release, and what is left must be exactly three numbers.
 * Comparison takes the numbers first and the pre-release identifiers after them. Build metadata is
 * stored but not compared, so two versions can rank equal and still differ.
 */
#include "updates/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace shell_core::updates {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses leading zeros, as in "01", and values that do not fit 64 bits, which from_chars reports
// as an error.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2"; the callers' checks then refuse the empty
// one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Digits are compared without conversion, so their length cannot overflow: "2" ranks below "11" by
// size, where plain text order would reverse them. A numeric identifier ranks below one with
// letters, and the rest go by character code, with "B" before "a".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Numeric identifiers have no leading zeros, so the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;

  // Has to come before the search for '-', because build metadata may hold dashes: "1.0.0+a-b" has
  // no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (const auto identifier : split(build, '.')) {
      if (!is_identifier(identifier)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }

  // Only the first dash separates; later ones belong to identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto identifier : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(identifier)) return std::nullopt;
      // Build metadata has no such rule: "1.0.0-01" is refused, "1.0.0+01" is accepted.
      if (is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
        return std::nullopt;
      }
      version.prerelease.emplace_back(identifier);
    }
    text = text.substr(0, dash);
  }

  const auto numbers = split(text, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;

  // A release ranks above every pre-release of the same numbers.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // true ranks above false, so the side without a pre-release wins, and two releases are equal.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  const auto count = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) {
      return order;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace shell_core::updates
