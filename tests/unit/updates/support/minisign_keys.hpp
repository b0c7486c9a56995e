// A minisign key pair made by Debian's minisign for one test, and signatures
// made with it by the same tool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orlo_test::updates {

enum class SignatureFormat { prehashed, legacy };

class MinisignKeyPair {
 public:
  // Generates an unencrypted key pair named `name` in `folder`.
  MinisignKeyPair(const std::filesystem::path& folder, std::string_view name);

  const std::filesystem::path& public_file() const { return public_file_; }
  const std::filesystem::path& secret_file() const { return secret_file_; }

  // The base64 text of the public key file: how the updater is given its key.
  std::string public_key_base64() const;

  // Signs `file` with `trusted_comment`; returns the signature file's text.
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                   SignatureFormat format = SignatureFormat::prehashed) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace orlo_test::updates
