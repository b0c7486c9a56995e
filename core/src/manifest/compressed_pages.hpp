// The built-in pages as the build stores them: Brotli-compressed, keyed by
// their path. The table is generated from bootstrap/ by compress_pages.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace shell_core::manifest {

struct CompressedPage {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

std::span<const CompressedPage> compressed_pages();

}  // namespace shell_core::manifest
