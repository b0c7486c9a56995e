/*
 * Reads a file to its end in chunks through a POSIX descriptor, giving back all of its bytes or
 * nothing.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace shell_core::util {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // A read may return fewer bytes than asked for, so only n are appended.
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return content;
}

}  // namespace shell_core::util
