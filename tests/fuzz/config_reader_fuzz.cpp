// Any bytes as shell-config.json: the reader must never crash, and whatever it
// accepts must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = shell_core::config::parse_config_text(text);
  if (config) {
    const auto written = shell_core::config::format_config_text(*config);
    if (shell_core::config::parse_config_text(written) != config) std::abort();
  }
  return 0;
}
