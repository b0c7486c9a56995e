// An append handle on the server output log that rotates the file when it
// reaches 5 MiB. Not thread-safe: the readers of one child share a sink
// under a mutex (SharedLogSink).
//
// Several sinks may be open on the same file at once (a previous child's
// readers, a banner, a note); all append, and each counts only its own bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "os/files.hpp"

namespace shell_core::process {

inline constexpr std::uint64_t kLogRotationBytes = 5242880;

class LogSink {
 public:
  // Opens `path` for appending (creating it and its folders), rotating it
  // first when it has reached the threshold. When anything fails, or the
  // file is still too large after rotation, the sink has no file and every
  // write does nothing. An empty path gives a sink without a file.
  explicit LogSink(std::filesystem::path path);

  // Appends `text` and a line feed in one write. A failed write switches this
  // sink off. Past the threshold the file is rotated and a fresh one opened.
  void write_line(std::string_view text);

  // Appends `text`, whole lines each ending in a line feed, in as few writes
  // as possible. The file and its rotation end up exactly as after
  // write_line for each line in turn.
  void write_text(std::string_view text);

  bool has_file() const { return file_.is_open(); }
  std::uint64_t written() const { return written_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void open();

  std::filesystem::path path_;
  os::AppendFile file_;
  std::uint64_t written_ = 0;  // the file's size when opened plus this sink's writes
};

// A sink shared by the two readers of one child.
struct SharedLogSink {
  explicit SharedLogSink(LogSink opened) : sink(std::move(opened)) {}
  std::mutex mutex;
  LogSink sink;
};

// Opens a sink, writes one line and closes it: banners and notes.
void append_log_line(const std::filesystem::path& path, std::string_view text);

}  // namespace shell_core::process
