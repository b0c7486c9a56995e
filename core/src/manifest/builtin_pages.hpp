// Serving the built-in pages: each page is decompressed when it is first
// asked for, once for the life of the process.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "manifest/compressed_pages.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::manifest {

// Safe to use from any thread; the bytes it hands out live as long as it.
class PageStore {
 public:
  explicit PageStore(std::span<const CompressedPage> pages);
  ~PageStore();
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;

  // "/" is "/index.html"; an unknown path, or a page that does not
  // decompress to its recorded size, gives nothing.
  std::optional<shell_platform::BuiltinPage> find(std::string_view path) const;

 private:
  struct Slot;
  std::unique_ptr<Slot[]> slots_;
  std::span<const CompressedPage> pages_;
};

// The application's pages, from one store that lives until the process ends.
shell_platform::PageSource page_source();

}  // namespace shell_core::manifest
