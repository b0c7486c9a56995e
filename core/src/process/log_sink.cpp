#include "process/log_sink.hpp"

#include "process/log_rotation.hpp"

namespace shell_core::process {

LogSink::LogSink(std::filesystem::path path) : path_(std::move(path)) {
  open();
}

void LogSink::open() {
  file_.close();
  written_ = 0;
  if (path_.empty()) return;

  if (path_.has_parent_path() && !os::create_folders(path_.parent_path())) return;
  const auto size = os::file_size(path_);
  if (size && *size >= kLogRotationBytes) rotate_log(path_);

  os::AppendFile file = os::AppendFile::open(path_);
  if (!file.is_open()) return;
  const std::uint64_t opened_size = file.size().value_or(0);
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
  while (next < count && file_.is_open()) {
    // Up to and including the line that takes the file past the threshold:
    // the file rotates right after it, as it would line by line.
    std::size_t end = next;
    std::uint64_t written = written_;
    while (end < count && written < kLogRotationBytes) written += lines[end++].size() + 1;
    if (!file_.write_lines(lines + next, end - next)) {
      file_.close();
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
