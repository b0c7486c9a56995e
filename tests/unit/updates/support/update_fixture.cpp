/*
 * Builds the surroundings of an updater test under one scratch root: an installed 2.0.0 folder, a
 * server with its certificates, and a release key. A test packs a release, signs it with the key,
 * wraps address and signature in a manifest and serves both. The settings point an updater at that
 * same server, key and folder, so the paths built here must agree with each other.
 */
#include "support/update_fixture.hpp"

#include <sodium.h>

#include "support/app_folders.hpp"

namespace orlo_test::updates {

// The scratch folder is declared first among the members, so root() is already valid when the
// certificates, server and key are made in it.
UpdateFixture::UpdateFixture(std::string_view executable_name)
    : executable_name_(executable_name),
      certificates_(root()),
      server_(root(), certificates_),
      release_key_(root(), "release") {
  write_app_folder(installed_folder(), executable_name_, "2.0.0", started_marker());
}

std::string UpdateFixture::endpoint_path(std::string_view product) const {
  // Must equal the endpoint template in settings() once its placeholders are filled in, or the
  // check asks for a path that serve() did not set.
  return "/shop/" + std::string(product) + "/linux/x86_64/2.0.0";
}

shell_core::updates::UpdaterSettings UpdateFixture::settings(std::string_view product) const {
  shell_core::updates::UpdaterSettings settings;
  settings.endpoint_template =
      server_.url("/shop/{{product}}/{{target}}/{{arch}}/{{current_version}}");
  settings.public_key = release_key_.public_key_base64();
  settings.product = std::string(product);
  settings.target = "linux";
  settings.arch = "x86_64";
  settings.current_version = "2.0.0";
  settings.installed_folder = installed_folder();
  settings.executable_name = executable_name_;
  settings.certificate_authority = certificates_.authority;
  // The new version starts at once: this process goes on with the test.
  settings.end_process = [](std::optional<shell_core::updates::DeferredStart>) {};
  return settings;
}

std::filesystem::path UpdateFixture::make_release(std::string_view version,
                                                  std::size_t media_bytes) {
  const auto folder = root() / ("release-" + std::string(version));
  // Clears what an earlier call for the same version left, so that no old media file gets packed.
  std::filesystem::remove_all(folder);
  write_app_folder(folder, executable_name_, version, started_marker());
  if (media_bytes > 0) {
    std::string media(media_bytes, '\0');
    // Random bytes do not compress, so the archive stays at least about as large as the media
    // asked for.
    randombytes_buf(media.data(), media.size());
    write_file(folder / "media" / "video.bin", media);
  }
  const auto archive =
      root() / (executable_name_ + "-" + std::string(version) + "-linux-x86_64.tar.gz");
  pack_folder(folder, archive);
  return archive;
}

nlohmann::json UpdateFixture::manifest(std::string_view version, const std::string& url,
                                       std::string_view signature_text) {
  return {{"version", version},
          {"notes", "Test release"},
          {"pub_date", "2024-05-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64(signature_text)}}}}}};
}

std::string UpdateFixture::download_url(const std::filesystem::path& archive) const {
  return server_.url("/download/" + archive.filename().string());
}

void UpdateFixture::serve(const nlohmann::json& manifest, const std::filesystem::path& archive) {
  server_.set_routes({
      {endpoint_path(), {{"status", 200}, {"body", manifest.dump()}}},
      {"/download/" + archive.filename().string(), {{"status", 200}, {"file", archive.string()}}},
  });
}

}  // namespace orlo_test::updates
