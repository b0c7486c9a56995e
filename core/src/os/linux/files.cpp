/*
 * File helpers on top of std::filesystem and plain POSIX calls that report failure through return
 * values: an empty optional, false or an error text. The read and write loops are there because
 * one call may be interrupted or move fewer bytes than asked. AppendFile keeps one descriptor
 * opened for appending and hands its text to write_all.
 */
#include "os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os/linux/write_all.hpp"

namespace shell_core::os {

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_of(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

// Reads until the end instead of asking for the size first, so files that report a size of zero,
// such as those in /proc, are read too.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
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

shell_platform::Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return shell_platform::Error{error.message()};
  return {};
}

std::optional<std::vector<std::string>> entry_names(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    names.push_back(entries->path().filename().native());
  }
  return names;
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// rename replaces an existing target in one step, but only within one file system; across two it
// fails and this returns false.
bool move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return !error;
}

// False when there was nothing at `path`, as well as on an error.
bool remove_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::remove(path, error);
}

AppendFile AppendFile::open(const std::filesystem::path& path) {
  return AppendFile(
      OwnedHandle(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)));
}

std::optional<std::uint64_t> AppendFile::size() const {
  struct stat info {};
  if (::fstat(handle_.get(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool AppendFile::write_text(std::string_view text) {
  return write_all(handle_.get(), text);
}

// Takes as many writes as needed: if 10 bytes are left and 4 are taken, the next round starts at
// the fifth. On false, a first part may already be in the file. Empty text succeeds without a
// call.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Returns at most the last `max_bytes` bytes: with a size of 100 and a limit of 30 it reads from
// offset 70 and sets starts_inside; with a size of 30 it starts at 0 and the flag stays false.
std::optional<FileEnd> read_file_end(const std::filesystem::path& path, std::size_t max_bytes) {
  OwnedHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat info {};
  const std::size_t size =
      ::fstat(file.get(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  FileEnd end;
  end.starts_inside = size > max_bytes;
  const std::size_t offset = end.starts_inside ? size - max_bytes : 0;

  // The file may grow while it is read (the server keeps writing): read the
  // part that was there when its size was taken, no more.
  end.bytes.assign(size - offset, '\0');
  std::size_t filled = 0;
  while (filled < end.bytes.size()) {
    const ssize_t got = ::pread(file.get(), end.bytes.data() + filled, end.bytes.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;  // the file was cut meanwhile
    filled += static_cast<std::size_t>(got);
  }
  // Drops the zero padding that is left when the file shrank before all of it was read.
  end.bytes.resize(filled);
  return end;
}

}  // namespace shell_core::os
