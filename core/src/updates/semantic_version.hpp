// Semantic versions ("2.1.0", "3.0.0-rc.1+build.5") and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell_core::updates {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after '-'
  std::string build;                    // after '+'; never affects precedence
};

// Strict: three numbers without leading zeros, optional pre-release and build
// parts of [0-9A-Za-z-] identifiers. Anything else (a leading "v", spaces, a
// missing part, a number too large) is not a version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a release above any of its pre-releases,
// then pre-release identifiers one by one (numeric below alphanumeric).
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace shell_core::updates
