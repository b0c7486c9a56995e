/*
 * Checks the table of compressed built-in pages and the two ways a page is looked up in it:
 * through the function that page_source() returns, and through a PageStore built directly over a
 * table. The expected bytes are read from the source tree while the tests run, so what is served
 * is compared with the files themselves.
 */
#include "manifest/builtin_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/read_file.hpp"

namespace shell_core::manifest {
namespace {

struct Page {
  std::string path;
  std::string file;
  std::string mime_type;
};

// The order counts: the table test compares whole vectors of paths, so a page added, removed or
// moved in compressed_pages() needs the same change here.
const std::vector<Page> kPages = {
    {"/index.html", "index.html", "text/html"},
    {"/style.css", "style.css", "text/css"},
    {"/app.js", "app.js", "text/javascript"},
    {"/boot-checklist.js", "boot-checklist.js", "text/javascript"},
    {"/fallback.js", "fallback.js", "text/javascript"},
    {"/update-progress.html", "update-progress.html", "text/html"},
};

std::string source_file(const std::string& name) {
  const auto bytes = util::read_whole_file(std::string(ORLO_BOOTSTRAP_DIR) + "/" + name);
  // An ASSERT cannot be used in a function that returns a value, so an unreadable file is recorded
  // as a failure and the caller goes on with empty bytes.
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

TEST(BuiltinPages, EveryPageIsServedExactlyAsTheFileInTheSourceTree) {
  const auto pages = page_source();
  for (const auto& page : kPages) {
    const auto served = pages(page.path);
    ASSERT_TRUE(served) << page.path;
    EXPECT_EQ(served->bytes, source_file(page.file)) << page.path;
    EXPECT_EQ(served->mime_type, page.mime_type) << page.path;
  }
}

TEST(BuiltinPages, TheTableHoldsTheSixPagesAndNothingElse) {
  std::vector<std::string> paths;
  for (const auto& page : compressed_pages()) paths.emplace_back(page.path);
  std::vector<std::string> expected;
  for (const auto& page : kPages) expected.push_back(page.path);
  EXPECT_EQ(paths, expected);
}

TEST(BuiltinPages, TheRootIsTheIndexAndUnknownPathsAreNothing) {
  const auto pages = page_source();
  const auto root = pages("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes, source_file("index.html"));
  EXPECT_EQ(root->mime_type, "text/html");

  // Lookup is by exact path: case is not folded, a query or fragment is not cut off, and doubled
  // slashes or dot segments are not resolved. Only "/" stands for another path.
  for (const char* path : {"", "index.html", "/INDEX.HTML", "/missing.html", "/index.html?x=1",
                           "/index.html#technician", "//index.html", "/./index.html",
                           "/../bootstrap/index.html", "/bootstrap/index.html", "/index.html/"}) {
    EXPECT_FALSE(pages(path)) << path;
  }
}

TEST(BuiltinPages, EachPageIsDecompressedOnceEvenUnderConcurrentRequests) {
  const PageStore store(compressed_pages());
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Odd threads ask for "/" and even ones for "/index.html", so equal data pointers show one
    // decompressed buffer behind both paths. Each thread writes only its own element, which is
    // read after the joins.
    threads.emplace_back(
        [&, i] { seen[i] = store.find(i % 2 ? "/" : "/index.html")->bytes.data(); });
  }
  for (auto& thread : threads) thread.join();
  for (const char* data : seen) EXPECT_EQ(data, seen.front());
  EXPECT_EQ(store.find("/index.html")->bytes.data(), seen.front());
}

TEST(BuiltinPages, APageThatDoesNotDecompressToItsSizeIsNothing) {
  const auto& index = compressed_pages().front();
  static const unsigned char kGarbage[] = {0xff, 0x00, 0x13, 0x37};
  // The last three rows use the real data of the first page, so only the sizes are wrong: one byte
  // too many, one too few, or half of the input.
  const CompressedPage broken[] = {
      {"/garbage.html", "text/html", kGarbage, sizeof kGarbage, 10},
      {"/short.html", "text/html", index.data, index.size, index.original_size + 1},
      {"/long.html", "text/html", index.data, index.size, index.original_size - 1},
      {"/cut.html", "text/html", index.data, index.size / 2, index.original_size},
  };
  const PageStore store(broken);
  for (const auto& page : broken) EXPECT_FALSE(store.find(page.path)) << page.path;
}

}  // namespace
}  // namespace shell_core::manifest
