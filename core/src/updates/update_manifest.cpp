/*
 * Turns the server's response into no update, an offered update or an error. The status is judged
 * first, then the JSON, the version and the download entry, and the comparison with the installed
 * version comes last. A manifest with a missing or malformed required field is therefore an error
 * even when its version is not newer. The signature is only carried along as text; it is not
 * verified here.
 */
#include "updates/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include "updates/https_address.hpp"
#include "updates/semantic_version.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// A missing member and one that is not a string both give nullopt. The caller decides what that
// means: an error for `version`, simply no notes for `notes`.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Result<ManifestAnswer> read_update_answer(long status, std::string_view body,
                                          std::string_view installed_version,
                                          std::string_view platform_key) {
  // Must come before the range test, since 204 lies within 200..299 but has no body to parse.
  if (status == 204) return ManifestAnswer{NoUpdate{}};
  if (status < 200 || status > 299) {
    return Error{"update endpoint did not respond with a successful status code"};
  }

  // With exceptions off, bad input, an empty body included, yields a discarded value that has to
  // be tested before use.
  const auto manifest = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded()) return Error{"the update manifest is not valid JSON"};
  if (!manifest.is_object()) return Error{"the update manifest is not a JSON object"};

  OfferedUpdate update;
  const auto version_text = text_member(manifest, "version");
  if (!version_text) return Error{"the `version` field was not set on the updater response"};
  const auto offered = parse_semantic_version(*version_text);
  if (!offered) {
    return Error{"the update manifest's version \"" + *version_text +
                 "\" is not a semantic version"};
  }
  update.version = *version_text;
  update.notes = text_member(manifest, "notes");
  update.pub_date = text_member(manifest, "pub_date");

  // The download of this platform: its own entry in `platforms`, or the
  // top-level fields when the manifest has no `platforms`.
  const nlohmann::json* download = &manifest;
  // Once `platforms` exists, the top-level `url` and `signature` are ignored; a platform without
  // an entry is an error, not a reason to fall back to them.
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) {
      return Error{"the `platforms` field of the updater response is not an object"};
    }
    const auto entry = platforms->find(platform_key);
    if (entry == platforms->end() || !entry->is_object()) {
      return Error{"the platform `" + std::string(platform_key) +
                   "` was not found on the updater response `platforms` object"};
    }
    // Points into `manifest`, which stays alive until the function returns; text_member copies the
    // strings out.
    download = &*entry;
  }
  auto url = text_member(*download, "url");
  if (!url) return Error{"the `url` field was not set on the updater response"};
  auto signature = text_member(*download, "signature");
  if (!signature) return Error{"the `signature` field was not set on the updater response"};
  if (!is_https_address(*url)) {
    return Error{"the update's download address is not an HTTPS address: " + *url};
  }
  update.url = std::move(*url);
  update.signature = std::move(*signature);

  const auto installed = parse_semantic_version(installed_version);
  if (!installed) {
    return Error{"the installed version \"" + std::string(installed_version) +
                 "\" is not a semantic version"};
  }
  // Equal precedence is no update either: with "2.1.0" installed, "2.1.0+build.5" and "2.1.0-rc.1"
  // are both turned down, while "2.1.0" is offered to an installed "2.1.0-rc.1".
  if (compare_precedence(*offered, *installed) <= 0) return ManifestAnswer{NoUpdate{}};
  return ManifestAnswer{std::move(update)};
}

}  // namespace shell_core::updates
