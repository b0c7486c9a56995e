#include "process/log_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "process/line_batch.hpp"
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
  const std::string line(text);
  write_lines(&line, 1);
}

void LogSink::write_lines(const std::string* lines, std::size_t count) {
  std::size_t next = 0;
  while (next < count && file_) {
    // Up to and including the line that takes the file past the threshold:
    // the file rotates right after it, as it would line by line.
    std::size_t end = next;
    std::uint64_t written = written_;
    while (end < count && written < kLogRotationBytes) written += lines[end++].size() + 1;
    if (!process::write_lines(file_.get(), lines + next, end - next)) {
      file_.reset();
      return;
    }
    written_ = written;
    if (written_ >= kLogRotationBytes) open();
    next = end;
  }
}

void append_log_line(const std::filesystem::path& path, std::string_view text) {
  LogSink sink(path);
  sink.write_line(text);
}

}  // namespace shell_core::process
