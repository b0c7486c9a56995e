// Everything an updater test needs around it: an HTTPS update server on
// loopback, a release key pair, an installed application folder, and signed
// releases to offer.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/https_fixture.hpp"
#include "support/minisign_keys.hpp"
#include "support/tools.hpp"
#include "updates/https_updater.hpp"

namespace orlo_test::updates {

class UpdateFixture {
 public:
  // `executable_name` is the installed program ("orlo-client").
  explicit UpdateFixture(std::string_view executable_name = "orlo-client");

  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path installed_folder() const { return root() / "apps" / executable_name_; }
  // Written by an application folder's program when it starts.
  std::filesystem::path started_marker() const { return root() / "started"; }
  HttpsTestServer& server() { return server_; }
  const MinisignKeyPair& release_key() const { return release_key_; }

  // The path the client's updater asks: "/shop/client/linux/x86_64/2.0.0".
  std::string endpoint_path(std::string_view product = "client") const;

  // Settings for an updater of `product` that trusts only the test authority
  // and the release key, installs into installed_folder(), and whose process
  // end does nothing (the test goes on).
  shell_core::updates::UpdaterSettings settings(std::string_view product = "client") const;

  // A release archive of `version` packed by tar; `media_bytes` of random
  // data in it make the download longer.
  std::filesystem::path make_release(std::string_view version, std::size_t media_bytes = 0);

  // A manifest offering `version` for linux-x86_64 at `url` with `signature`
  // (the signature file's text, base64-encoded here).
  static nlohmann::json manifest(std::string_view version, const std::string& url,
                                 std::string_view signature_text);

  // Serves `manifest` on the endpoint and `archive` at "/download/<name>".
  void serve(const nlohmann::json& manifest, const std::filesystem::path& archive);
  std::string download_url(const std::filesystem::path& archive) const;

 private:
  ScratchDir scratch_;
  std::string executable_name_;
  TestCertificates certificates_;
  HttpsTestServer server_;
  MinisignKeyPair release_key_;
};

}  // namespace orlo_test::updates
