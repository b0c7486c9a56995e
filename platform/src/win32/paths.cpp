/*
 * Builds the per-user folders by asking the shell for a known folder and joining the application
 * identifier to it, with a further child for the logs. known_folder makes the system call, and
 * below does the joining and passes an earlier failure through unchanged. The executable's folder
 * comes from the running module's file name instead.
 */
#include "paths.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace shell_platform::win32 {
namespace {

constexpr const char* kUnknownPath = "unknown path";

Result<std::filesystem::path> below(Result<std::filesystem::path> root, std::string_view identifier,
                                    std::wstring_view child = {}) {
  if (!root) return root;
  // Joining an empty name would give the root itself, which other programs share, so it is an
  // error.
  if (identifier.empty()) return Error{kUnknownPath};
  // Identifiers are ASCII ("app.orlo.client").
  std::filesystem::path folder = root.value() / std::wstring(identifier.begin(), identifier.end());
  if (!child.empty()) folder /= child;
  return folder;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID& id = folder == KnownFolder::roaming_app_data ? FOLDERID_RoamingAppData
                            : folder == KnownFolder::local_app_data ? FOLDERID_LocalAppData
                                                                    : FOLDERID_Desktop;
  wchar_t* found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
  Result<std::filesystem::path> answer = Error{kUnknownPath};
  if (SUCCEEDED(result) && found != nullptr && *found != L'\0') {
    // Copied before the string is freed below. The free runs on failure as well, which is fine
    // because CoTaskMemFree accepts null.
    answer = std::filesystem::path(found);
  }
  ::CoTaskMemFree(found);
  return answer;
}

Result<std::filesystem::path> user_config_folder(std::string_view identifier) {
  return below(known_folder(KnownFolder::roaming_app_data), identifier);
}

Result<std::filesystem::path> user_data_folder(std::string_view identifier) {
  return below(known_folder(KnownFolder::local_app_data), identifier);
}

Result<std::filesystem::path> user_log_folder(std::string_view identifier) {
  return below(known_folder(KnownFolder::local_app_data), identifier, L"logs");
}

Result<std::filesystem::path> user_data_root() {
  return known_folder(KnownFolder::local_app_data);
}

Result<std::filesystem::path> desktop_folder() {
  return known_folder(KnownFolder::desktop);
}

Result<std::filesystem::path> executable_folder() {
  // Long paths: grow the buffer until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return Error{kUnknownPath};
    // A name that was cut short returns the full buffer size, so only a smaller length is whole:
    // with 260 characters, a result of 259 fits, while 260 doubles the buffer to 520.
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace shell_platform::win32
