// The update endpoint: a template whose placeholders name the product, the
// platform and the running version.
#pragma once

#include <string>
#include <string_view>

namespace shell_core::updates {

struct EndpointValues {
  std::string_view product;          // {{product}}: "admin", "client" or "tv"
  std::string_view target;           // {{target}}: "linux"
  std::string_view arch;             // {{arch}}: "x86_64"
  std::string_view current_version;  // {{current_version}}: "2.0.0"
};

// Replaces every placeholder by its value; other text is left as it is.
std::string fill_endpoint(std::string_view endpoint_template, const EndpointValues& values);

// The key of this platform in an update manifest's `platforms`: "linux-x86_64".
std::string platform_key(std::string_view target, std::string_view arch);

}  // namespace shell_core::updates
