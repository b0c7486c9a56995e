/*
 * Looks up built-in pages by path and unpacks each one on its first request, keeping the result in
 * a slot at the same index as its table entry. Later requests, from whichever thread, reuse that
 * slot.
 */
#include "manifest/builtin_pages.hpp"

#include <brotli/decode.h>

#include <mutex>
#include <string>

namespace shell_core::manifest {
namespace {

constexpr std::string_view kRootPath = "/";
constexpr std::string_view kIndexPath = "/index.html";

std::optional<std::string> decompress(const CompressedPage& page) {
  std::string bytes(page.original_size, '\0');
  std::size_t size = bytes.size();
  // `size` goes in as the room in the buffer and comes out as the bytes written. A page longer
  // than recorded fails for lack of room; a shorter one is caught by the size comparison.
  const auto result = BrotliDecoderDecompress(page.size, page.data, &size,
                                              reinterpret_cast<uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != page.original_size) return std::nullopt;
  return bytes;
}

}  // namespace

struct PageStore::Slot {
  std::once_flag once;
  std::optional<std::string> bytes;
};

PageStore::PageStore(std::span<const CompressedPage> pages)
    : slots_(std::make_unique<Slot[]>(pages.size())), pages_(pages) {}

PageStore::~PageStore() = default;

std::optional<shell_platform::BuiltinPage> PageStore::find(std::string_view path) const {
  if (path == kRootPath) path = kIndexPath;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].path != path) continue;
    Slot& slot = slots_[i];
    // Threads asking for the same page wait here until its bytes are set. A page that fails to
    // decompress leaves the slot empty and is not tried again.
    std::call_once(slot.once, [&] { slot.bytes = decompress(pages_[i]); });
    if (!slot.bytes) return std::nullopt;
    return shell_platform::BuiltinPage{pages_[i].mime_type, *slot.bytes};
  }
  return std::nullopt;
}

shell_platform::PageSource page_source() {
  static const PageStore store(compressed_pages());
  return [](std::string_view path) { return store.find(path); };
}

}  // namespace shell_core::manifest
