#include "diagnostics/tail_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace shell_core::diagnostics {

std::string read_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  struct stat info {};
  const std::size_t size =
      ::fstat(file.get(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  const bool starts_inside = size > max_bytes;
  const std::size_t offset = starts_inside ? size - max_bytes : 0;

  // The file may grow while it is read (the server keeps writing): read the
  // part that was there when its size was taken, no more.
  std::string bytes(size - offset, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(file.get(), bytes.data() + filled, bytes.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;  // the file was cut meanwhile
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);

  std::string text = util::decode_utf8_lossy(bytes);
  if (starts_inside) {
    const auto line_feed = text.find('\n');
    if (line_feed != std::string::npos) text.erase(0, line_feed + 1);
  }
  return text;
}

}  // namespace shell_core::diagnostics
