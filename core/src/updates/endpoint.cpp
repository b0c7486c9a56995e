/*
 * Expands an endpoint template in one left-to-right pass, and joins target and architecture into a
 * manifest key.
 */
#include "updates/endpoint.hpp"

#include <array>
#include <utility>

namespace shell_core::updates {

std::string fill_endpoint(std::string_view endpoint_template, const EndpointValues& values) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> placeholders{{
      {"{{product}}", values.product},
      {"{{target}}", values.target},
      {"{{arch}}", values.arch},
      {"{{current_version}}", values.current_version},
  }};
  std::string filled;
  std::size_t position = 0;
  while (position < endpoint_template.size()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : placeholders) {
      // The value goes straight to the output and the scan resumes behind the placeholder, so a
      // value that itself contains "{{arch}}" is not expanded again.
      if (endpoint_template.substr(position).starts_with(placeholder)) {
        filled += value;
        position += placeholder.size();
        replaced = true;
        break;
      }
    }
    // Unknown placeholders end up here and are copied one character at a time.
    if (!replaced) filled += endpoint_template[position++];
  }
  return filled;
}

std::string platform_key(std::string_view target, std::string_view arch) {
  return std::string(target) + "-" + std::string(arch);
}

}  // namespace shell_core::updates
