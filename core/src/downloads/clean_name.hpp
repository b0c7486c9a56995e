// The file name a download is staged and offered under.
#pragma once

#include <string>
#include <string_view>

namespace shell_core::downloads {

// The final component of the destination the web view proposes, made safe as
// a single file name on any file system the shop may save to: control
// characters and <>:"/\|?* become underscores, trailing full stops and spaces
// and leading white space are dropped, and "download" stands in for nothing.
// The result never contains a slash and is never "." or "..".
std::string clean_name(std::string_view proposed_destination);

}  // namespace shell_core::downloads
