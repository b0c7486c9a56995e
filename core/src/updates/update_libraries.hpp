// What the updater needs from third-party libraries: HTTPS transfers and
// address parsing (libcurl), signature primitives and base64 (libsodium) and
// archive extraction (libarchive). They live in a module of their own beside
// the executable, loaded at the first use, so that starting the shell does not
// pay for loading and relocating them and the libraries they pull in.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell_platform/result.hpp"
#include "updates/https_client.hpp"

namespace shell_core::updates {

// The module's file name, in the executable's folder.
inline constexpr std::string_view kUpdateLibrariesFile = "orlo-update-libraries.so";
// The module's one exported symbol: a function returning the table below.
inline constexpr const char* kUpdateLibrariesEntry = "orlo_update_libraries";
// Raised whenever the table changes, so a module from another build is refused.
inline constexpr int kUpdateLibrariesVersion = 1;

using Blake2b512 = std::array<std::uint8_t, 64>;

struct UpdateLibraries {
  int version = 0;
  shell_platform::Result<HttpsAnswer> (*fetch)(const std::string& url, const HttpsOptions& options,
                                               std::size_t max_body_bytes) = nullptr;
  shell_platform::Result<void> (*download_to_file)(const std::string& url,
                                                   const std::filesystem::path& file,
                                                   const HttpsOptions& options,
                                                   const ChunkCallback& on_chunk,
                                                   const DownloadBounds& bounds) = nullptr;
  bool (*is_https_address)(std::string_view address) = nullptr;
  std::optional<std::vector<std::uint8_t>> (*decode_base64)(std::string_view text) = nullptr;
  shell_platform::Result<Blake2b512> (*blake2b_512_of_file)(const std::filesystem::path& file) =
      nullptr;
  // False also when the signature library cannot start.
  bool (*ed25519_verify)(std::span<const std::uint8_t, 64> signature,
                         std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t, 32> public_key) = nullptr;
  shell_platform::Result<void> (*unpack_archive)(
      const std::filesystem::path& archive, const std::filesystem::path& destination) = nullptr;
};

using UpdateLibrariesEntry = const UpdateLibraries* (*)();

// The module's table, loaded on the first call from the executable's folder,
// or why it could not be loaded; the same answer for the life of the process.
shell_platform::Result<const UpdateLibraries*> update_libraries();

}  // namespace shell_core::updates
