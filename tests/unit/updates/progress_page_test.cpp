// The update progress page as stored: inert, and its content security policy
// carries the digest of its own style block.
#include <gtest/gtest.h>
#include <sodium.h>

#include "support/tools.hpp"

namespace shell_core::updates {
namespace {

using orlo_test::updates::base64;
using orlo_test::updates::read_file;

// Read once during static initialization, so every test examines the same bytes.
const std::string kPage = read_file(ORLO_BOOTSTRAP_DIR "/update-progress.html");

// Drops a carriage return only when a line feed follows: "a\r\nb" becomes "a\nb", while a lone
// carriage return stays. An HTML parser turns CRLF into LF before the style text is hashed for the
// policy, so the digest has to be taken over this form and not over the stored bytes.
std::string normalized_line_ends(std::string_view text) {
  std::string normalized;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized += text[i];
  }
  return normalized;
}

TEST(ProgressPage, ThePolicyCarriesTheDigestOfTheNormalizedStyleBlock) {
  const auto open = kPage.find("<style>");
  const auto close = kPage.find("</style>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // The search leaves out the closing bracket, so a second style element with attributes is caught
  // too.
  EXPECT_EQ(kPage.find("<style", open + 1), std::string::npos) << "one style block only";
  // 7 is the length of "<style>": the slice starts right after the opening tag and stops before
  // the closing one. Any space or line break between them counts towards the digest.
  const auto style = normalized_line_ends(kPage.substr(open + 7, close - open - 7));

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(style.data()), style.size());
  const auto hash = base64(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
  // 32 digest bytes make 11 base64 groups of 4 characters, padding included.
  ASSERT_EQ(hash.size(), 44u);

  // The whole element is matched as one string, so an added directive or a changed order fails as
  // surely as a stale digest.
  const std::string policy =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; style-src 'sha256-" +
      hash + "'\">";
  EXPECT_NE(kPage.find(policy), std::string::npos) << "the style block's digest is sha256-" << hash;
}

TEST(ProgressPage, IsStoredWithCarriageReturnLineFeedLineBreaks) {
  ASSERT_NE(kPage.find("\r\n"), std::string::npos);
  // Visits each line feed in turn. The check for i > 0 comes first because a line feed at byte 0
  // has no byte before it to read.
  for (std::size_t i = kPage.find('\n'); i != std::string::npos; i = kPage.find('\n', i + 1)) {
    ASSERT_TRUE(i > 0 && kPage[i - 1] == '\r') << "a bare line feed at byte " << i;
  }
}

TEST(ProgressPage, HoldsOnlyTheHeadingAndTheDownloadedLine) {
  const std::string_view expected[] = {
      "<html lang=\"en\">",
      "<meta charset=\"utf-8\">",
      "<title>Downloading update</title>",
      "<main class=\"card\">",
      "<h1>Downloading update&hellip;</h1>",
      "<p id=\"downloaded\">Starting&hellip;</p>",
  };
  for (const auto part : expected) EXPECT_NE(kPage.find(part), std::string::npos) << part;
  // Inert: no script, no linked resource, nothing that loads.
  for (const auto* absent : {"<script", "<link", " src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(kPage.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace shell_core::updates
