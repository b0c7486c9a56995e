// Replacing a file on Windows: the new content goes to a temporary file
// beside it, flushed to the disk, which then takes the old file's place in
// one step: ReplaceFileW when there is a file to replace (it keeps the old
// file's attributes and security, and works while a reader holds the old
// file open with delete sharing), MoveFileExW with write-through otherwise.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <string>

#include "os/files.hpp"
#include "os/win32/system_text.hpp"

namespace shell_core::os {
namespace {

using shell_platform::Error;
using shell_platform::Result;

std::wstring temporary_prefix(const std::filesystem::path& path) {
  return L"." + path.filename().native() + L".";
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  return path.parent_path() / (temporary_prefix(path) + std::to_wstring(::GetCurrentProcessId()) +
                               L"-" + std::to_wstring(counter.fetch_add(1)) + L".tmp");
}

// The process that made a temporary file "<prefix><pid>-<n>.tmp".
std::optional<DWORD> writer_of(std::wstring_view name, std::wstring_view prefix) {
  constexpr std::wstring_view suffix = L".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto dash = name.find(L'-');
  if (dash == std::wstring_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  DWORD pid = 0;
  for (const wchar_t c : name.substr(0, dash)) {
    if (c < L'0' || c > L'9' || pid > 429496728u) return std::nullopt;
    pid = pid * 10 + static_cast<DWORD>(c - L'0');
  }
  for (const wchar_t c : name.substr(dash + 1)) {
    if (c < L'0' || c > L'9') return std::nullopt;
  }
  return pid;
}

bool process_runs(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// A writer killed before its file took the old one's place leaves it
// behind; a later write removes those whose writer has gone. A live writer
// holds its file open without delete sharing, so it cannot be removed.
void remove_orphaned_temporaries(const std::filesystem::path& path) {
  const std::wstring prefix = temporary_prefix(path);
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW((path.parent_path() / (prefix + L"*")).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const auto writer = writer_of(entry.cFileName, prefix);
    if (!writer || *writer == ::GetCurrentProcessId() || process_runs(*writer)) continue;
    ::DeleteFileW((path.parent_path() / entry.cFileName).c_str());
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
}

// A file that may not be written in place (read-only, or held open by a
// program that shares no writing) is not replaced behind its back either;
// nor one held by a program that shares no deletion, which no replacement
// could take the place of. Asking first leaves nothing behind, where a
// failed ReplaceFileW may leave a backup of its own (Wine's does).
Result<void> check_replaceable(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return {};
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return {};
  return Error{win32::error_text(error)};
}

Result<void> write_all(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    if (!::WriteFile(file, content.data(), chunk, &wrote, nullptr)) return win32::last_error();
    content.remove_prefix(wrote);
  }
  return {};
}

Result<void> put_in_place(const std::filesystem::path& temporary,
                          const std::filesystem::path& path) {
  if (::ReplaceFileW(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
    return {};
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return Error{win32::error_text(error)};
  // No file to replace yet.
  if (::MoveFileExW(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return win32::last_error();
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  if (auto replaceable = check_replaceable(path); !replaceable) return replaceable;

  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  // A name left behind by an earlier process with the same id is skipped.
  for (int tries = 0; file == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
    temporary = temporary_path_beside(path);
    file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      return win32::last_error();
    }
  }
  if (file == INVALID_HANDLE_VALUE) return Error{win32::error_text(ERROR_FILE_EXISTS)};

  auto written = write_all(file, content);
  if (written && !::FlushFileBuffers(file)) written = win32::last_error();
  ::CloseHandle(file);
  if (written) written = put_in_place(temporary, path);
  if (!written) {
    ::DeleteFileW(temporary.c_str());
    return written;
  }
  remove_orphaned_temporaries(path);
  return {};
}

}  // namespace shell_core::os
