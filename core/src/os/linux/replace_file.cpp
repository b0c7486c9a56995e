#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "os/files.hpp"

namespace shell_core::os {
namespace {

using shell_platform::Error;
using shell_platform::Result;

Error os_error(int code) {
  return Error{std::system_category().message(code)};
}

// Unique within the process and across processes, so that two writers never
// share a temporary file.
std::string temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  auto name = temporary_prefix(path) + std::to_string(::getpid()) + "-" +
              std::to_string(counter.fetch_add(1)) + ".tmp";
  return path.parent_path() / name;
}

// The process that made a temporary file "<prefix><pid>-<n>.tmp", or nothing
// for any other name.
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc{} || end != name.data() + dash || pid <= 0) return std::nullopt;
  for (const char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return pid;
}

// A writer killed between making its temporary file and renaming it leaves
// the file behind. A later write removes those whose writer has gone, so
// they do not pile up; a live writer's file is never touched.
void remove_orphaned_temporaries(const std::filesystem::path& path) {
  const std::string prefix = temporary_prefix(path);
  std::error_code error;
  std::filesystem::directory_iterator entries(path.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto writer = writer_of(entries->path().filename().native(), prefix);
    if (!writer || *writer == ::getpid()) continue;
    if (::kill(*writer, 0) != 0 && errno == ESRCH) ::unlink(entries->path().c_str());
  }
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a failure here changes nothing the caller
// could act on, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A file that may not be written in place (made read-only, say) is not
// replaced behind its back either. Non-blocking, so a FIFO cannot hold us.
Result<void> check_writable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == ENOENT) return {};
  return os_error(errno);
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  if (auto writable = check_writable(path); !writable) return writable;

  std::filesystem::path temporary;
  int fd = -1;
  // A name left behind by an earlier process with the same id is skipped.
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temporary = temporary_path_beside(path);
    // Mode 0666 lets the umask decide, as for any newly created file.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return os_error(errno);
  }
  if (fd < 0) return os_error(EEXIST);

  // The new file keeps the permissions someone may have given the old one.
  struct stat previous {};
  if (::stat(path.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
    ::fchmod(fd, previous.st_mode & 07777);
  }

  auto written = write_all(fd, content);
  if (written && ::fsync(fd) != 0) written = os_error(errno);
  if (::close(fd) != 0 && written) written = os_error(errno);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = os_error(errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  sync_folder(path.parent_path());
  remove_orphaned_temporaries(path);
  return {};
}

}  // namespace shell_core::os
