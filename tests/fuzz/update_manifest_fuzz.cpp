// Any bytes as the update server's answer: the reader must never crash, and an
// update it offers must be newer than the installed version and fetched over
// HTTPS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/https_address.hpp"
#include "updates/semantic_version.hpp"
#include "updates/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell_core::updates;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = read_update_answer(200, body, "2.0.0", "linux-x86_64");
  if (!answer) return 0;
  if (const auto* update = std::get_if<OfferedUpdate>(&answer.value())) {
    const auto offered = parse_semantic_version(update->version);
    if (!offered || compare_precedence(*offered, *parse_semantic_version("2.0.0")) <= 0) {
      std::abort();
    }
    if (!is_https_address(update->url)) std::abort();
  }
  return 0;
}
