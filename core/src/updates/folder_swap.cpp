#include "updates/folder_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace shell_core::updates {

using shell_platform::Error;
using shell_platform::Result;

Result<std::filesystem::path> swap_in_folder(const std::filesystem::path& replacement,
                                             const std::filesystem::path& installed) {
  if (renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
    return replacement;
  }
  const int exchange_error = errno;
  // File systems without the exchange answer EINVAL; any other error is real.
  if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != EOPNOTSUPP) {
    return Error{"cannot swap in the new application folder: " +
                 std::string(std::strerror(exchange_error))};
  }

  const auto previous = replacement.parent_path() / (replacement.filename().string() + ".previous");
  if (std::rename(installed.c_str(), previous.c_str()) != 0) {
    return Error{"cannot move the installed application aside: " +
                 std::string(std::strerror(errno))};
  }
  if (std::rename(replacement.c_str(), installed.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::rename(previous.c_str(), installed.c_str());
    return Error{"cannot move the new application folder in place: " + reason};
  }
  return previous;
}

}  // namespace shell_core::updates
