// A stand-in Shop server for the Windows tests. Its first argument says
// what it does:
//   exit <code>           one line on each stream, then exits with <code>
//   once-86 <file>        exits 86 the first time (making <file>), 0 after
//   milestones            boot milestones and plain lines on both streams
//   arguments <args...>   writes its arguments, two variables and its folder
//   tree                  starts a grandchild, writes both ids, then waits
//   sleep                 waits for ever
// It writes through WriteFile, so its line ends are exactly what it sends.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

void write(DWORD stream, const std::string& text) {
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &wrote,
              nullptr);
}

void out(const std::string& text) {
  write(STD_OUTPUT_HANDLE, text);
}
void err(const std::string& text) {
  write(STD_ERROR_HANDLE, text);
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  return length == 0 ? L"(unset)" : std::wstring(value, length);
}

int start_grandchild() {
  wchar_t self[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
    err("cannot start the grandchild\n");
    return 2;
  }
  out("server " + std::to_string(::GetCurrentProcessId()) + "\n");
  out("grandchild " + std::to_string(info.dwProcessId) + "\n");
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv + 1, argv + count);
  ::LocalFree(argv);
  const std::wstring mode = args.empty() ? L"" : args[0];

  if (mode == L"exit" && args.size() == 2) {
    out("out line\n");
    err("err line\n");
    return std::stoi(args[1]);
  }
  if (mode == L"once-86" && args.size() == 2) {
    const HANDLE marker = ::CreateFileW(args[1].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 0;
    ::CloseHandle(marker);
    return 86;
  }
  if (mode == L"milestones") {
    out("plain out\r\n");
    out("{\"orlo\":\"boot\",\"step\":\"migrate\",\"state\":\"start\"}\r\n");
    err("{\"orlo\":\"boot\",\"step\":\"services\",\"state\":\"ok\"}\r\n");
    err("plain err \xC3\xA9\n");
    out("{\"orlo\":\"boot\",\"step\":\"listen\",\"state\":\"ok\",\"detail\":\"127.0.0.1:4200\"}\n");
    out("no line end");
    return 0;
  }
  if (mode == L"arguments") {
    for (std::size_t i = 1; i < args.size(); ++i) out("arg[" + utf8(args[i]) + "]\n");
    out("ORLO_TEST_VALUE=" + utf8(variable(L"ORLO_TEST_VALUE")) + "\n");
    out("PATH is " + std::string(variable(L"PATH") == L"(unset)" ? "unset" : "set") + "\n");
    wchar_t folder[MAX_PATH * 4] = {};
    ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    out("folder=" + utf8(folder) + "\n");
    return 0;
  }
  if (mode == L"tree") return start_grandchild();
  if (mode == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  err("unknown mode\n");
  return 2;
}
