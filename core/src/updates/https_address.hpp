// Whether an address may be fetched by the updater: only HTTPS addresses are.
#pragma once

#include <string_view>

namespace shell_core::updates {

// True for a well-formed absolute address whose scheme is https (in any case)
// and that names a host.
bool is_https_address(std::string_view address);

}  // namespace shell_core::updates
