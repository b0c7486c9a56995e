#include "updates/folder_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace shell_core::updates {

using shell_platform::Error;
using shell_platform::Result;

namespace {

// Held between the two renames of a swap without an atomic exchange, when no
// application folder is installed. The process's exit (main returning, or
// exit() on any thread) waits for it, so the process never ends in between.
std::mutex& swap_gap() {
  static std::mutex gap;
  static const bool exit_waits = [] {
    // Never unlocked again: the process is ending.
    return std::atexit([] { swap_gap().lock(); }) == 0;
  }();
  (void)exit_waits;
  return gap;
}

}  // namespace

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

  return swap_by_renames(replacement, installed);
}

Result<std::filesystem::path> swap_by_renames(const std::filesystem::path& replacement,
                                              const std::filesystem::path& installed) {
  const auto previous = replacement.parent_path() / (replacement.filename().string() + ".previous");
  std::lock_guard gap(swap_gap());
  if (std::rename(installed.c_str(), previous.c_str()) != 0) {
    return Error{"cannot move the installed application aside: " +
                 std::string(std::strerror(errno))};
  }
  if (std::rename(replacement.c_str(), installed.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    if (std::rename(previous.c_str(), installed.c_str()) != 0) {
      return Error{"cannot move the new application folder in place: " + reason +
                   "; the previous application is left in " + previous.string() + ": " +
                   std::strerror(errno)};
    }
    return Error{"cannot move the new application folder in place: " + reason};
  }
  return previous;
}

}  // namespace shell_core::updates
