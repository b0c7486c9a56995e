// Minisign keys and signatures made by Debian's minisign, read and checked by
// the updater's own parser and verifier.
#include <gtest/gtest.h>

#include <functional>

#include "shell_core/build_info.hpp"
#include "support/minisign_keys.hpp"
#include "support/tools.hpp"
#include "updates/base64_text.hpp"
#include "updates/minisign_key.hpp"
#include "updates/minisign_signature.hpp"
#include "updates/signature_verifier.hpp"
#include "updates/text_lines.hpp"

namespace shell_core::updates {
namespace {

using orlo_test::updates::base64;
using orlo_test::updates::MinisignKeyPair;
using orlo_test::updates::read_file;
using orlo_test::updates::ScratchDir;
using orlo_test::updates::SignatureFormat;
using orlo_test::updates::write_file;

// Checks how an update's signature is read and judged: parsing the public key, parsing the
// signature file or its manifest form, verifying the archive, and matching the signed version and
// platform. The fixture makes a real minisign key pair and a small archive, signs that archive on
// request and hands out the parsed public key. Most malformed input is made by editing a genuine
// file in one place, so that a single rule is broken. The last two tests fill in a signature by
// hand, because those checks read nothing but the trusted comment.
class Minisign : public ::testing::Test {
 protected:
  Minisign() : release_key_(scratch_.path(), "release") {
    write_file(archive_, "the update archive\n");
  }

  // Signs the archive as it is on disk at the moment of the call, so a later change to the file
  // leaves the returned signature out of date.
  std::string signed_text(std::string_view comment = "version:2.1.0",
                          SignatureFormat format = SignatureFormat::prehashed) {
    return release_key_.sign(archive_, comment, format);
  }

  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value.
  MinisignPublicKey release_key() {
    auto key = parse_public_key(release_key_.public_key_base64());
    EXPECT_TRUE(key.ok()) << key.error().message;
    return key.value();
  }

  // Stays first: the key pair is made in this folder and the archive's path is derived from it.
  ScratchDir scratch_;
  MinisignKeyPair release_key_;
  std::filesystem::path archive_ = scratch_.path() / "orlo-client-2.1.0.tar.gz";
};

TEST_F(Minisign, ReadsThePublicKeyFileAsTheBuildSettingCarriesIt) {
  const auto base64_key = release_key_.public_key_base64();
  // The key file has a 55-character comment with a 16-digit key id, a 56-character key line and
  // two newlines, 113 bytes in all. Base64 turns each started group of three bytes into four
  // characters: 38 groups make 152.
  EXPECT_EQ(base64_key.size(), 152u);
  // Blanks before the text and a newline after it are tolerated, as they easily slip into a
  // setting.
  const auto key = parse_public_key("  " + base64_key + "\n");
  ASSERT_TRUE(key.ok()) << key.error().message;
  // The key file's comment names the key id the same way key_id_text writes it.
  const auto key_file = read_file(scratch_.path() / "release.pub");
  const auto comment = text_lines(key_file)[0];
  EXPECT_EQ(comment, "untrusted comment: minisign public key " + key_id_text(key.value().key_id));
}

// Checks the constant compiled into the program, so a build with a damaged key setting fails here
// and not when a user looks for an update.
TEST(ReleaseKey, TheBuildSettingHoldsAMinisignPublicKey) {
  const auto key = parse_public_key(build_info::kUpdatePublicKey);
  EXPECT_TRUE(key.ok()) << key.error().message;
}

TEST_F(Minisign, RefusesMalformedPublicKeys) {
  const auto key_file = read_file(scratch_.path() / "release.pub");
  const auto key_line = text_lines(key_file)[1];
  struct Case {
    std::string_view name;
    std::string key;
    std::string_view error;
  };
  // The key line alone is valid base64, so it gets past decoding and fails for its missing
  // comment. "RWQAAAA=" decodes to 5 bytes where a key needs 42: two for the algorithm, eight for
  // the key id and 32 for the key. The "Xy" key has exactly 42 bytes, so its algorithm letters are
  // all that is wrong with it.
  const Case cases[] = {
      {"empty", "", "the update public key does not start with an untrusted comment"},
      {"not base64", "not*base64", "the update public key is not base64 text"},
      {"the key line alone, not the file", std::string(key_line),
       "the update public key does not start with an untrusted comment"},
      {"a third line", base64(key_file + "more\n"),
       "the update public key is not a two-line minisign key file"},
      {"no comment", base64("trusted comment: x\n" + std::string(key_line) + "\n"),
       "the update public key does not start with an untrusted comment"},
      {"short key", base64("untrusted comment: k\nRWQAAAA=\n"),
       "the update public key's second line is not a base64 minisign key"},
      {"other algorithm",
       base64("untrusted comment: k\n" + base64(std::string("Xy") + std::string(40, 'k')) + "\n"),
       "the update public key is not an Ed25519 minisign key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = parse_public_key(c.key);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message, c.error);
  }
}

TEST_F(Minisign, ReadsSignatureFilesInTheirAcceptedForms) {
  // The comment holds both a tab and spaces, and has to come back exactly as it was signed.
  const auto text = signed_text("timestamp:1\tversion:2.1.0 file:orlo-client-2.1.0.tar.gz");
  const auto key = release_key();

  std::string crlf;
  for (const auto line : text_lines(text)) crlf += std::string(line) + "\r\n";
  // The file as minisign writes it, with Windows line ends, and without its last newline. A
  // carriage return left on the trusted comment would make it differ from the signed text, so the
  // verification below also proves that it is dropped.
  const std::string forms[] = {text, crlf, text.substr(0, text.size() - 1)};
  for (const auto& form : forms) {
    const auto signature = parse_signature_file(form);
    ASSERT_TRUE(signature.ok()) << signature.error().message;
    EXPECT_EQ(signature.value().algorithm, SignatureAlgorithm::prehashed);
    EXPECT_EQ(signature.value().key_id, key.key_id);
    EXPECT_EQ(signature.value().trusted_comment,
              "timestamp:1\tversion:2.1.0 file:orlo-client-2.1.0.tar.gz");
    EXPECT_TRUE(verify_file_signature(archive_, signature.value(), key).ok());
  }

  // The manifest carries the whole signature file encoded once more in base64. Decoding it has to
  // lead to the same signature as reading the file directly.
  const auto from_manifest = parse_manifest_signature(base64(text));
  ASSERT_TRUE(from_manifest.ok()) << from_manifest.error().message;
  EXPECT_EQ(from_manifest.value().signature, parse_signature_file(text).value().signature);

  // The parser accepts the legacy algorithm and reports it. Refusing it is left to
  // verify_file_signature, which can then give a precise reason.
  const auto legacy = parse_signature_file(signed_text("version:2.1.0", SignatureFormat::legacy));
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(legacy.value().algorithm, SignatureAlgorithm::legacy);
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
  const auto text = signed_text();
  const auto lines = text_lines(text);
  // Ends every part with a newline, the last one too, as in a genuine file.
  const auto join = [](std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const auto part : parts) joined += std::string(part) + "\n";
    return joined;
  };
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view error;
  };
  // Cutting 20 characters takes the final newline and 19 of the 88 characters of the global
  // signature. Cutting 30 characters after the first line's text leaves its newline and 29
  // characters of the second, so the line count is what fails. The signature line encodes 74 bytes
  // in 100 characters: its first 96 are still valid base64 but give 72 bytes, so the length has to
  // be checked as well as the alphabet.
  const Case cases[] = {
      {"empty", "", "the signature is truncated: it has fewer than four lines"},
      {"three lines", join({lines[0], lines[1], lines[2]}),
       "the signature is truncated: it has fewer than four lines"},
      {"cut inside the global signature", text.substr(0, text.size() - 20),
       "the signature's fourth line is not the base64 of a global signature"},
      {"cut inside the signature line", text.substr(0, lines[0].size() + 30),
       "the signature is truncated: it has fewer than four lines"},
      {"a fifth line", text + "more\n", "the signature has more than four lines"},
      {"no untrusted comment", join({"comment: x", lines[1], lines[2], lines[3]}),
       "the signature's first line is not an untrusted comment"},
      {"signature line not base64", join({lines[0], "!!!!", lines[2], lines[3]}),
       "the signature's second line is not the base64 of an algorithm, a key id and a signature"},
      {"signature line too short", join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]}),
       "the signature's second line is not the base64 of an algorithm, a key id and a signature"},
      {"no trusted comment", join({lines[0], lines[1], "trusted: version:2.1.0", lines[3]}),
       "the signature's third line is not a trusted comment"},
      {"global signature not base64", join({lines[0], lines[1], lines[2], "?"}),
       "the signature's fourth line is not the base64 of a global signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signature = parse_signature_file(c.text);
    ASSERT_FALSE(signature.ok());
    EXPECT_EQ(signature.error().message, c.error);
  }
  // The plain text of a signature file is refused here, because the manifest form has to be
  // encoded.
  const auto not_base64 = parse_manifest_signature("untrusted comment: not encoded");
  ASSERT_FALSE(not_base64.ok());
  EXPECT_EQ(not_base64.error().message, "the update's signature is not base64 text");
}

// Every way a signature can fail to vouch for the file, each with its own text.
TEST_F(Minisign, VerificationRefusesEverySignatureThatDoesNotVouchForTheFile) {
  const MinisignKeyPair other_key(scratch_.path(), "other");
  const auto other_file = scratch_.path() / "other.tar.gz";
  write_file(other_file, "another file\n");

  // Returns a copy of the text with one line replaced, counting from zero: index 1 is the
  // signature line and index 2 the trusted comment.
  const auto with_line = [](const std::string& text, std::size_t index, std::string_view line) {
    auto lines = text_lines(text);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      joined += std::string(i == index ? line : lines[i]) + "\n";
    }
    return joined;
  };
  // Overwrites the two algorithm letters at the start of the decoded signature line and encodes it
  // again. The key id and the signature bytes stay as they were made.
  const auto relabelled = [&](const std::string& text, std::string_view algorithm) {
    auto bytes = decode_base64(text_lines(text)[1]).value();
    bytes[0] = static_cast<std::uint8_t>(algorithm[0]);
    bytes[1] = static_cast<std::uint8_t>(algorithm[1]);
    return with_line(text, 1, base64(std::string(bytes.begin(), bytes.end())));
  };

  struct Case {
    std::string_view name;
    // A function and not a finished text, because the loop has to sign after it has reset the
    // archive.
    std::function<std::string()> signature_text;
    // Runs after signing, so the signature belongs to the earlier content. Empty where the file
    // stays as it was signed.
    std::function<void()> change_file;
    std::string_view error;
  };
  // A legacy signature covers the file itself and a prehashed one covers its hash, so changing the
  // letters from "Ed" to "ED" does not turn one into the other. In the last case the file's own
  // signature still matches: what breaks is the global signature, which covers the trusted comment
  // too. The text for the other key is a prefix, since the message goes on with key ids that
  // change from run to run.
  const Case cases[] = {
      {"tampered file", [&] { return signed_text(); },
       [&] { write_file(archive_, "the update archive, changed\n"); },
       "the signature does not match the downloaded file"},
      {"signed with another key",
       [&] { return other_key.sign(archive_, "version:2.1.0"); },
       {},
       "the signature was made with key "},
      {"legacy algorithm",
       [&] { return signed_text("version:2.1.0", SignatureFormat::legacy); },
       {},
       "the signature uses the legacy algorithm \"Ed\"; only prehashed \"ED\" signatures are "
       "accepted"},
      {"legacy signature relabelled as prehashed",
       [&] { return relabelled(signed_text("version:2.1.0", SignatureFormat::legacy), "ED"); },
       {},
       "the signature does not match the downloaded file"},
      {"unknown algorithm",
       [&] { return relabelled(signed_text(), "EX"); },
       {},
       "the signature uses an unknown algorithm"},
      {"signature of another file",
       [&] { return release_key_.sign(other_file, "version:2.1.0"); },
       {},
       "the signature does not match the downloaded file"},
      {"edited trusted comment",
       [&] { return with_line(signed_text(), 2, "trusted comment: version:2.1.1"); },
       {},
       "the signature's trusted comment is not covered by its global signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the change made by the tampered case, which would otherwise carry over into the cases
    // after it.
    write_file(archive_, "the update archive\n");
    const auto text = c.signature_text();
    if (c.change_file) c.change_file();
    const auto signature = parse_signature_file(text);
    // The signature has to parse, so that the refusal below comes from the verifier and not from
    // the parser.
    ASSERT_TRUE(signature.ok()) << signature.error().message;
    const auto verified = verify_file_signature(archive_, signature.value(), release_key());
    ASSERT_FALSE(verified.ok());
    EXPECT_TRUE(verified.error().message.starts_with(c.error)) << verified.error().message;
  }
}

TEST_F(Minisign, ASignatureCountsOnlyForTheVersionItsTrustedCommentNames) {
  struct Case {
    std::string_view comment;
    std::optional<std::string_view> named_version;
    std::string_view error_for_2_1_0;  // empty: accepted for 2.1.0
  };
  // A field starts at the beginning of the comment or after a blank or tab, and its value runs to
  // the next one. So "myversion:2.1.0" names no version. The value is compared whole: "2.1.0-rc.1"
  // does not pass for 2.1.0 although it begins with it.
  const Case cases[] = {
      {"version:2.1.0", "2.1.0", ""},
      {"timestamp:1700000000\tversion:2.1.0 file:orlo-client.tar.gz", "2.1.0", ""},
      {"version:2.0.5", "2.0.5", "the signature is for version 2.0.5, but the update offers 2.1.0"},
      {"version:2.1.0-rc.1", "2.1.0-rc.1",
       "the signature is for version 2.1.0-rc.1, but the update offers 2.1.0"},
      {"timestamp:1700000000\tfile:orlo-client.tar.gz", std::nullopt,
       "the signature's trusted comment names no version"},
      {"myversion:2.1.0", std::nullopt, "the signature's trusted comment names no version"},
      {"", std::nullopt, "the signature's trusted comment names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(trusted_comment_version(c.comment), c.named_version);
    // The signature bytes are never set, and matching versions are accepted all the same: this
    // check compares text and proves nothing about who signed it. It has meaning only for a
    // signature that verify_file_signature has accepted.
    MinisignSignature signature;
    signature.trusted_comment = std::string(c.comment);
    const auto checked = check_signed_version(signature, "2.1.0");
    if (c.error_for_2_1_0.empty()) {
      EXPECT_TRUE(checked.ok());
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.error_for_2_1_0);
    }
  }
}

TEST(SignedPlatform, ASignatureCountsOnlyForThePlatformItsTrustedCommentNames) {
  struct Case {
    std::string_view comment;
    std::optional<std::string_view> named_platform;
    std::string_view error_for_linux_x86_64;  // empty: accepted
  };
  // The fields may come in either order. A platform that appears within the file name does not
  // count, and "linux-x86_64x" is refused although it begins with the right name.
  const Case cases[] = {
      {"version:2.1.0 product:client platform:linux-x86_64 file:orlo-client.tar.gz", "linux-x86_64",
       ""},
      {"platform:linux-x86_64\tversion:2.1.0", "linux-x86_64", ""},
      {"version:2.1.0 platform:linux-aarch64", "linux-aarch64",
       "the signature is for platform linux-aarch64, but this program runs on linux-x86_64"},
      {"version:2.1.0 platform:linux-x86_64x", "linux-x86_64x",
       "the signature is for platform linux-x86_64x, but this program runs on linux-x86_64"},
      {"version:2.1.0 file:orlo-client-2.1.0-linux-x86_64.tar.gz", std::nullopt,
       "the signature's trusted comment names no platform"},
      {"version:2.1.0 myplatform:linux-x86_64", std::nullopt,
       "the signature's trusted comment names no platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // Reading the field is checked apart from judging it, so a comment without a platform has to
    // give no value and not an empty one.
    EXPECT_EQ(trusted_comment_platform(c.comment), c.named_platform);
    MinisignSignature signature;
    signature.trusted_comment = std::string(c.comment);
    const auto checked = check_signed_platform(signature, "linux-x86_64");
    if (c.error_for_linux_x86_64.empty()) {
      EXPECT_TRUE(checked.ok());
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.error_for_linux_x86_64);
    }
  }
}

}  // namespace
}  // namespace shell_core::updates
