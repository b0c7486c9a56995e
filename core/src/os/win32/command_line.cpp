#include "os/win32/command_line.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace shell_core::os::win32 {
namespace {

// Backslashes are literal except before a quotation mark, where each pair
// stands for one; an argument is quoted when it is empty or holds white
// space or a quotation mark.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring name_of(const std::wstring& entry) {
  // "=C:=C:\x" keeps a drive's current folder: its name starts after the
  // leading "=".
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

std::wstring upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

}  // namespace

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program's own name ends at the first quotation mark: never escaped.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& argument : arguments) {
    line += L' ';
    append_argument(line, argument);
  }
  return line;
}

std::wstring environment_block(const std::vector<std::wstring>& inherited,
                               const std::vector<std::pair<std::wstring, std::wstring>>& added) {
  std::vector<std::wstring> entries = inherited;
  for (const auto& [name, value] : added) {
    const std::wstring key = upper(name);
    std::erase_if(entries, [&](const std::wstring& entry) { return upper(name_of(entry)) == key; });
    entries.push_back(name + L"=" + value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return upper(name_of(a)) < upper(name_of(b));
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::vector<std::wstring> current_environment() {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace shell_core::os::win32
