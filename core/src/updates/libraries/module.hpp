// The update libraries module's own functions, which its table hands out.
#pragma once

#include "updates/update_libraries.hpp"

namespace shell_core::updates::libraries {

// An answer with any final HTTP status, such as 404, counts as a success, so the caller has to
// look at `status`. An Error means a refused address, a failed transfer or a body over the limit.
shell_platform::Result<HttpsAnswer> fetch(const std::string& url, const HttpsOptions& options,
                                          std::size_t max_body_bytes);
// After an Error, `file` may exist with part of the body; removing it is left to the caller.
shell_platform::Result<void> download_to_file(const std::string& url,
                                              const std::filesystem::path& file,
                                              const HttpsOptions& options,
                                              const ChunkCallback& on_chunk,
                                              const DownloadBounds& bounds);
bool is_https_address(std::string_view address);
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
shell_platform::Result<Blake2b512> blake2b_512_of_file(const std::filesystem::path& file);
bool ed25519_verify(std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 32> public_key);
// Not all or nothing: an Error can leave some entries under `destination`.
shell_platform::Result<void> unpack_archive(const std::filesystem::path& archive,
                                            const std::filesystem::path& destination);

}  // namespace shell_core::updates::libraries
