// HTTPS requests for the updater, through libcurl: certificates and host
// names are always verified, and only HTTPS is spoken, redirects included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

struct HttpsOptions {
  // Trust only this certificate authority file instead of the system's.
  std::optional<std::filesystem::path> certificate_authority;
  std::string user_agent;
};

struct HttpsAnswer {
  long status = 0;
  std::string body;
};

// The answer of a GET request, whatever its status. Fails when no answer
// arrives (no connection, a certificate that does not verify, a timeout) or
// the body is larger than `max_body_bytes`.
shell_platform::Result<HttpsAnswer> fetch(const std::string& url, const HttpsOptions& options,
                                          std::size_t max_body_bytes);

// Called for every received chunk with its length in bytes and the length of
// the whole download when the server announced one.
using ChunkCallback =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total_length)>;

// What a download may be, checked before and while its body arrives.
struct DownloadBounds {
  // The most bytes accepted, announced or received.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
  // Asked once the answer has come and before any of its body is written,
  // with the length the server announced; an error ends the download.
  std::function<shell_platform::Result<void>(std::optional<std::uint64_t> announced_length)> accept;
};

// Streams a successful (2xx) GET answer into `file`, which is created or
// truncated. Any other status, an interrupted transfer or a body out of
// `bounds` is an error.
shell_platform::Result<void> download_to_file(const std::string& url,
                                              const std::filesystem::path& file,
                                              const HttpsOptions& options,
                                              const ChunkCallback& on_chunk,
                                              const DownloadBounds& bounds = {});

}  // namespace shell_core::updates
