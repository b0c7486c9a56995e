// Files as the core needs them from the operating system.
//
// Texts in the core are UTF-8. A path's text is its bytes on Linux, where
// the kernel keeps names as bytes; on Windows names are UTF-16 and are
// converted at the system's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/native_handle.hpp"
#include "shell_platform/result.hpp"

namespace shell_core::os {

// The path as the core's text: its bytes on Linux, its UTF-8 form on
// Windows (an unpaired surrogate becomes U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The path a text of the core names (the inverse of path_text).
std::filesystem::path path_of(std::string_view text);

// The file's bytes; nothing when it is missing or cannot be read (a folder
// included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `content` to a new file beside `path`, flushes it to the disk and
// puts it in place of `path` in one step. A write that fails or is cut off
// half-way leaves the previous file as it was. A file that could not be
// written in place (read-only, say) is not replaced. A successful write also
// removes the temporary files that writers killed half-way left beside
// `path`. The folder must exist. Failures carry the operating system's text.
shell_platform::Result<void> replace_file(const std::filesystem::path& path,
                                          std::string_view content);

// Creates `folder` and any missing parents; fails with the system's text.
shell_platform::Result<void> create_folders(const std::filesystem::path& folder);

// The names of the entries of `folder` (as path_text gives them), in the
// folder's order; nothing when it cannot be read.
std::optional<std::vector<std::string>> entry_names(const std::filesystem::path& folder);

std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there. Either may fail; the
// answer says whether it happened.
bool move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
bool remove_file(const std::filesystem::path& path);

// A file that every write appends to, at its end as it is at that moment.
// Other handles may read, write, rename and delete the file meanwhile.
class AppendFile {
 public:
  AppendFile() = default;

  // Opens `path`, creating it when missing; no file when that fails.
  static AppendFile open(const std::filesystem::path& path);

  bool is_open() const { return handle_.valid(); }
  void close() { handle_.reset(); }
  // The file's size now; nothing when it cannot be read.
  std::optional<std::uint64_t> size() const;
  // Appends `text` in as few writes as possible. False on the first
  // failure.
  bool write_text(std::string_view text);

 private:
  explicit AppendFile(OwnedHandle handle) : handle_(std::move(handle)) {}
  OwnedHandle handle_;
};

// At most the last `max_bytes` bytes of a file, opened so that writers,
// renames and deletions by others go on meanwhile. Reads only those bytes,
// however large the file. Nothing when it cannot be opened or read.
struct FileEnd {
  std::string bytes;
  bool starts_inside = false;  // the file was longer than max_bytes
};
std::optional<FileEnd> read_file_end(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace shell_core::os
