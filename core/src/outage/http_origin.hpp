// The origin of a web address, to tell whether two addresses belong to the
// same server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell_core::outage {

// "scheme://host:port" of an absolute http or https address, with the scheme
// and host in lower case and the default port written out; nothing for any
// other address.
std::optional<std::string> http_origin(std::string_view address);

}  // namespace shell_core::outage
