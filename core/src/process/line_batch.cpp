/*
 * Writes lines with gathered writes: write_lines lays out two parts per line, text and line feed,
 * and write_parts sends them until none is left.
 */
#include "process/line_batch.hpp"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace shell_core::process {
namespace {

char line_feed = '\n';

// Writes `parts` completely, moving through them as the kernel takes bytes.
bool write_parts(int fd, iovec* parts, std::size_t count) {
  while (count > 0) {
    // writev rejects a call with more than IOV_MAX parts.
    const auto batch = static_cast<int>(std::min<std::size_t>(count, IOV_MAX));
    const ssize_t wrote = ::writev(fd, parts, batch);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto done = static_cast<std::size_t>(wrote);
    // With parts of 3, 1 and 5 bytes and 6 written, two parts are passed and the third resumes 2
    // bytes in. Using >= also passes the zero-length part of an empty line.
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

}  // namespace

bool write_lines(int fd, const std::string* lines, std::size_t count) {
  std::vector<iovec> parts;
  parts.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    parts.push_back({const_cast<char*>(lines[i].data()), lines[i].size()});
    parts.push_back({&line_feed, 1});
  }
  return write_parts(fd, parts.data(), parts.size());
}

}  // namespace shell_core::process
