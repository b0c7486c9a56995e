// Files on Windows, through the wide-character API: paths are UTF-16 there.
// Every handle shares reading, writing and deletion, so that the log can be
// rotated and read while sinks still append to it.
#include "os/files.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "os/win32/line_writes.hpp"
#include "os/win32/system_text.hpp"

namespace shell_core::os {
namespace {

// Windows refuses a second open unless the sharing of both handles allows it, and a file can be
// renamed or deleted while open only if each open handle shares deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OwnedHandle open_existing_for_reading(const std::filesystem::path& path) {
  return OwnedHandle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<std::uint64_t> size_of(NativeHandle file) {
  LARGE_INTEGER size{};
  // A negative size is turned away before the cast, which would make it a huge unsigned number.
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Reads up to `bytes` at `offset`; how many arrived, or nothing on failure.
std::optional<std::size_t> read_at(NativeHandle file, std::uint64_t offset, char* into,
                                   std::size_t bytes) {
  // The position travels as two 32-bit halves: offset 5368709120 (0x140000000) gives Offset
  // 0x40000000 and OffsetHigh 1.
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a caller that wants more has
  // to loop.
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes, 1u << 30));
  if (!::ReadFile(file, into, chunk, &got, &position)) {
    // With an explicit position, a read at or past the end fails with this error instead of
    // succeeding with no bytes, so it is turned into a count of 0.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
  }
  return got;
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory bit alone would make a missing
  // path look like a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return win32::utf8_of(path.native());
}

std::filesystem::path path_of(std::string_view text) {
  return std::filesystem::path(win32::wide_of(text));
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const OwnedHandle file = open_existing_for_reading(path);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    // A failure part way gives nothing, not the part already read.
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

shell_platform::Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  const auto parent = folder.parent_path();
  // Parents are made first, from the top down. The recursion stops at an existing folder, at a
  // relative path's empty parent, or at a root, which is its own parent.
  if (!parent.empty() && parent != folder) {
    if (auto made = create_folders(parent); !made) return made;
  }
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  // Read before is_folder runs, since its system call can overwrite the last error. A plain file
  // of that name also reports ERROR_ALREADY_EXISTS, hence the second look.
  const DWORD error = ::GetLastError();
  // Made meanwhile by someone else is as good.
  if (error == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
  return shell_platform::Error{win32::error_text(error)};
}

std::optional<std::vector<std::string>> entry_names(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW((folder / L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  // The search call has already filled in the first entry, so it is handled before the next is
  // asked for.
  do {
    const std::wstring_view name(entry.cFileName);
    if (name != L"." && name != L"..") names.push_back(win32::utf8_of(name));
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  return names;
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  // Widened before the shift, since a 32-bit value cannot be shifted by 32: high 1 and low 0 give
  // 4294967296.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const std::filesystem::path& path) {
  return ::DeleteFileW(path.c_str()) != 0;
}

// Creates the file when it is absent, but not its folder. FILE_READ_ATTRIBUTES is there for
// size(), which append access alone would not allow.
AppendFile AppendFile::open(const std::filesystem::path& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
  // as it is then, whoever else appends.
  return AppendFile(
      OwnedHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

std::optional<std::uint64_t> AppendFile::size() const {
  return size_of(handle_.get());
}

bool AppendFile::write_text(std::string_view text) {
  return win32::write_all(handle_.get(), text);
}

std::optional<FileEnd> read_file_end(const std::filesystem::path& path, std::size_t max_bytes) {
  const OwnedHandle file = open_existing_for_reading(path);
  if (!file) return std::nullopt;
  // A size that cannot be read counts as 0 and gives an empty end, not a failure.
  const std::uint64_t size = size_of(file.get()).value_or(0);
  FileEnd end;
  // With 1000 bytes and a maximum of 300, reading starts at 700 and starts_inside is true; with
  // exactly 300, it starts at 0 and is false.
  end.starts_inside = size > max_bytes;
  const std::uint64_t offset = end.starts_inside ? size - max_bytes : 0;

  // Only the part that was there when the size was taken; the server keeps
  // writing meanwhile.
  end.bytes.assign(static_cast<std::size_t>(size - offset), '\0');
  std::size_t filled = 0;
  // A read may bring less than asked, so each round requests only what is still lacking and cannot
  // run past the buffer.
  while (filled < end.bytes.size()) {
    const auto got =
        read_at(file.get(), offset + filled, end.bytes.data() + filled, end.bytes.size() - filled);
    if (!got) return std::nullopt;
    if (*got == 0) break;  // the file was cut meanwhile
    filled += *got;
  }
  // Drops the zero filler left when the file turned out shorter than its measured size.
  end.bytes.resize(filled);
  return end;
}

}  // namespace shell_core::os
