/*
 * Runs the minisign tool to make a key pair and to sign files with it. The constructor leaves both
 * key files on disk, and later calls read or use them there, so the folder must outlive the
 * object.
 */
#include "minisign_keys.hpp"

#include "tools.hpp"

namespace orlo_test::updates {

MinisignKeyPair::MinisignKeyPair(const std::filesystem::path& folder, std::string_view name)
    : folder_(folder),
      public_file_(folder / (std::string(name) + ".pub")),
      secret_file_(folder / (std::string(name) + ".key")) {
  // -W makes a key without a password, so signing never prompts, and -f replaces key files of the
  // same name.
  run_tool_or_throw(
      {"minisign", "-G", "-f", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
}

std::string MinisignKeyPair::public_key_base64() const {
  // Encodes the whole file, its comment line included, not just the key line.
  return base64(read_file(public_file_));
}

std::string MinisignKeyPair::sign(const std::filesystem::path& file,
                                  std::string_view trusted_comment, SignatureFormat format) const {
  // The signature goes beside the keys, not the signed file, so signing another file of the same
  // name replaces it.
  const auto signature_file = folder_ / (file.filename().string() + ".minisig");
  std::vector<std::string> argv{"minisign", "-S",
                                "-s",       secret_file_.string(),
                                "-m",       file.string(),
                                "-x",       signature_file.string(),
                                "-t",       std::string(trusted_comment)};
  // Without -l the tool signs a hash of the file; with it, the file's own bytes.
  if (format == SignatureFormat::legacy) argv.emplace_back("-l");
  run_tool_or_throw(argv);
  return read_file(signature_file);
}

}  // namespace orlo_test::updates
