/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into readable messages. Both
 * conversions call the system twice, first to measure and then to fill a string of exactly that
 * size. Messages arrive as UTF-16 and go through the same conversion before they are trimmed.
 */
#include "os/win32/system_text.hpp"

#include <windows.h>

#include <climits>

namespace shell_core::os::win32 {

std::wstring wide_of(std::string_view utf8) {
  // Empty and over-long input both give an empty string: the system call takes an int length and
  // rejects zero.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string error_text(std::uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = length > 0 ? utf8_of(std::wstring_view(message, length)) : std::string();
  // FormatMessageW allocated this buffer, so LocalFree releases it, once the text has been copied
  // out.
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

shell_platform::Error last_error() {
  return shell_platform::Error{error_text(::GetLastError())};
}

}  // namespace shell_core::os::win32
