/*
 * Measures what a folder takes on disk and tests whether a file system can hold an update and
 * still keep a reserve. Sizes are added with saturation, so absurdly large ones make the test fail
 * where a wrapped sum could pass it.
 */
#include "updates/update_room.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// The test subtracts because a + b would already have wrapped: for a = max - 1 and b = 5, 5 > 1
// gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::uint64_t disk_usage(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code error;
  // An error ends the walk and the bytes counted so far are returned; a folder that cannot be
  // opened gives 0.
  for (auto entry = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    struct stat info {};
    if (::lstat(entry->path().c_str(), &info) == 0) {
      // st_blocks counts units of 512 bytes whatever the file system's block size: a 1-byte file
      // filling a 4096-byte block has 8 of them and adds 4096.
      bytes = saturating_add(bytes, static_cast<std::uint64_t>(info.st_blocks) * 512);
    }
  }
  return bytes;
}

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t download_bytes,
                              std::uint64_t unpacked_bytes, std::uint64_t keep_free_bytes) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) {
    return Error{"cannot tell the free space beside " + folder.string() + ": " +
                 std::strerror(errno)};
  }
  // f_bavail leaves out blocks reserved for root, and it counts in units of f_frsize: 1000 blocks
  // of 4096 bytes are 4096000 bytes.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  const std::uint64_t needed =
      saturating_add(saturating_add(download_bytes, unpacked_bytes), keep_free_bytes);
  if (free_bytes < needed) {
    return Error{"not enough free space for the update beside " + folder.string() + ": " +
                 std::to_string(free_bytes) + " bytes free, " + std::to_string(needed) +
                 " needed (" + std::to_string(download_bytes) + " to download, " +
                 std::to_string(unpacked_bytes) + " to unpack, " + std::to_string(keep_free_bytes) +
                 " kept free for the shop's data)"};
  }
  return {};
}

}  // namespace shell_core::updates
