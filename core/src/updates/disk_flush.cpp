#include "updates/disk_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/unique_fd.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

Result<util::UniqueFd> open_folder(const std::filesystem::path& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return Error{"cannot open " + folder.string() + ": " + std::string(std::strerror(errno))};
  }
  return fd;
}

}  // namespace

Result<void> DiskFlush::flush_tree(const std::filesystem::path& folder) const {
  auto fd = open_folder(folder);
  if (!fd) return fd.error();
  // One call for the whole file system the folder is on, rather than one
  // fsync per file: an application folder holds thousands of files, and each
  // fsync would wait for a journal commit of its own.
  if (::syncfs(fd.value().get()) != 0) {
    return Error{"cannot write " + folder.string() +
                 " to disk: " + std::string(std::strerror(errno))};
  }
  return {};
}

Result<void> DiskFlush::flush_entries(const std::filesystem::path& folder) const {
  auto fd = open_folder(folder);
  if (!fd) return fd.error();
  if (::fsync(fd.value().get()) != 0) {
    return Error{"cannot write the entries of " + folder.string() +
                 " to disk: " + std::string(std::strerror(errno))};
  }
  return {};
}

}  // namespace shell_core::updates
