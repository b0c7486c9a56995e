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
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_text(line);
}

void LogSink::write_text(std::string_view text) {
  while (!text.empty() && file_.is_open()) {
    // Up to and including the line that takes the file to the threshold:
    // the file rotates right after it, as it would line by line.
    std::string_view part = text;
    const std::uint64_t room = kLogRotationBytes - written_;
    if (text.size() >= room) {
      const std::size_t crossing = text.find('\n', static_cast<std::size_t>(room - 1));
      if (crossing != std::string_view::npos) part = text.substr(0, crossing + 1);
    }
    if (!file_.write_text(part)) {
      file_.close();
      return;
    }
    written_ += part.size();
    if (written_ >= kLogRotationBytes) open();
    text.remove_prefix(part.size());
  }
}

void append_log_line(const std::filesystem::path& path, std::string_view text) {
  LogSink sink(path);
  sink.write_line(text);
}

}  // namespace shell_core::process
