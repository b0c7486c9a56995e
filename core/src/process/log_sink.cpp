#include "process/log_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <system_error>

#include "process/log_rotation.hpp"

namespace shell_core::process {

LogSink::LogSink(std::filesystem::path path) : path_(std::move(path)) {
  open();
}

void LogSink::open() {
  file_.reset();
  written_ = 0;
  if (path_.empty()) return;

  std::error_code error;
  if (path_.has_parent_path()) {
    std::filesystem::create_directories(path_.parent_path(), error);
    if (error) return;
  }
  const auto size = std::filesystem::file_size(path_, error);
  if (!error && size >= kLogRotationBytes) rotate_log(path_);

  util::UniqueFd file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!file) return;
  struct stat info {};
  const std::uint64_t opened_size =
      ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Rotation could not make room: keep logging off rather than grow the file.
  if (opened_size >= kLogRotationBytes) return;
  written_ = opened_size;
  file_ = std::move(file);
}

void LogSink::write_line(std::string_view text) {
  if (!file_) return;
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&line_feed, 1}};
  std::size_t remaining = text.size() + 1;
  int part = 0;
  while (remaining > 0) {
    const ssize_t wrote = ::writev(file_.get(), parts + part, 2 - part);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      file_.reset();
      return;
    }
    auto done = static_cast<std::size_t>(wrote);
    remaining -= done;
    while (part < 2 && done >= parts[part].iov_len) done -= parts[part++].iov_len;
    if (part < 2) {
      parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + done;
      parts[part].iov_len -= done;
    }
  }
  written_ += text.size() + 1;
  if (written_ >= kLogRotationBytes) open();
}

void append_log_line(const std::filesystem::path& path, std::string_view text) {
  LogSink sink(path);
  sink.write_line(text);
}

}  // namespace shell_core::process
