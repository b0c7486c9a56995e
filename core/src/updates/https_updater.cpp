#include "updates/https_updater.hpp"

#include <iostream>
#include <optional>

#include "updates/deferred_start.hpp"
#include "updates/endpoint.hpp"
#include "updates/https_address.hpp"
#include "updates/installer.hpp"
#include "updates/minisign_key.hpp"
#include "updates/minisign_signature.hpp"
#include "updates/signature_verifier.hpp"
#include "updates/update_libraries.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// Update manifests are a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

class HttpsUpdater final : public Updater {
 public:
  HttpsUpdater(UpdaterSettings settings, MinisignPublicKey key, std::string endpoint)
      : settings_(std::move(settings)), key_(key), endpoint_(std::move(endpoint)) {
    https_.certificate_authority = settings_.certificate_authority;
    https_.user_agent = "orlo-shell/" + settings_.current_version + " (" + settings_.product + ")";
  }

  Result<ManifestAnswer> check() override {
    const auto answer = fetch(endpoint_, https_, kMaxManifestBytes);
    if (!answer) return answer.error();
    return read_update_answer(answer.value().status, answer.value().body, settings_.current_version,
                              platform_key(settings_.target, settings_.arch));
  }

  Installation installation() const override { return settings_.installation; }

  Result<void> download_and_install(const OfferedUpdate& update, const ChunkCallback& on_chunk,
                                    const std::function<void()>& on_download_finished) override {
    if (settings_.installation == Installation::package) {
      return Error{"this copy is updated through the system's package manager"};
    }
    const auto signature = parse_manifest_signature(update.signature);
    if (!signature) return signature.error();

    auto staging = UpdateStaging::create_beside(settings_.installed_folder);
    if (!staging) return staging.error();

    const auto archive = staging.value().archive_file();
    DownloadBounds bounds;
    bounds.max_bytes = settings_.max_download_bytes;
    bounds.accept = [&, unpacked_bytes = disk_usage(settings_.installed_folder)](
                        std::optional<std::uint64_t> announced_length) {
      // A length that is not announced may run up to the limit.
      return check_free_space(archive.parent_path(),
                              announced_length.value_or(settings_.max_download_bytes),
                              unpacked_bytes, settings_.keep_free_bytes);
    };
    if (auto downloaded = download_to_file(update.url, archive, https_, on_chunk, bounds);
        !downloaded) {
      return downloaded.error();
    }
    if (on_download_finished) on_download_finished();

    // Nothing from the download is unpacked or run before this point.
    if (auto verified = verify_file_signature(archive, signature.value(), key_); !verified) {
      return verified.error();
    }
    if (auto version = check_signed_version(signature.value(), update.version); !version) {
      return version.error();
    }
    if (auto platform = check_signed_platform(signature.value(),
                                              platform_key(settings_.target, settings_.arch));
        !platform) {
      return platform.error();
    }

    // The hook runs once the new folder is unpacked and checked, and before
    // the swap: nothing (the admin's Shop server) may still run from a
    // folder that is being replaced.
    bool stopped_for_swap = false;
    const auto before_swap = [&] {
      stopped_for_swap = true;
      if (settings_.before_exit) settings_.before_exit();
    };
    if (auto installed = install_archive(staging.value(), settings_.installed_folder,
                                         settings_.executable_name, before_swap);
        !installed) {
      // This process goes on with the folder that is installed.
      if (stopped_for_swap && settings_.after_failed_swap) settings_.after_failed_swap();
      return installed.error();
    }

    // The new version is in place; the old folder goes with the staging one.
    staging.value().remove();
    if (settings_.release_instance) settings_.release_instance();

    std::optional<DeferredStart> start;
    if (auto arranged =
            DeferredStart::arrange(settings_.installed_folder / settings_.executable_name)) {
      start = std::move(arranged.value());
    } else {
      std::cerr << "orlo: the updated program will not start by itself: "
                << arranged.error().message << '\n';
    }
    if (settings_.end_process) {
      settings_.end_process(std::move(start));
    } else if (start) {
      std::move(*start).start_when_this_process_ends();
    }
    return {};
  }

 private:
  UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::string endpoint_;
  HttpsOptions https_;
};

}  // namespace

Result<std::unique_ptr<Updater>> make_https_updater(UpdaterSettings settings) {
  // Without its libraries the key and the address below could not be read.
  if (const auto libraries = update_libraries(); !libraries) return libraries.error();
  const auto key = parse_public_key(settings.public_key);
  if (!key) return key.error();
  auto endpoint =
      fill_endpoint(settings.endpoint_template, {.product = settings.product,
                                                 .target = settings.target,
                                                 .arch = settings.arch,
                                                 .current_version = settings.current_version});
  if (!is_https_address(endpoint)) {
    return Error{"the update endpoint is not an HTTPS address: " + endpoint};
  }
  if (settings.installed_folder.empty() || settings.executable_name.empty()) {
    return Error{"the updater does not know the installed application"};
  }
  return std::unique_ptr<Updater>(
      std::make_unique<HttpsUpdater>(std::move(settings), key.value(), std::move(endpoint)));
}

}  // namespace shell_core::updates
