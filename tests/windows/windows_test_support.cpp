/*
 * Gives the tests temporary folders, whole-file reads and writes, child processes with piped
 * output, and system calls that fail on demand. A child from start_process belongs to the returned
 * TestProcess, which reads its output and ends it when destroyed. The refusals overwrite import
 * entries of the running test program, and nothing here puts them back, so they last until that
 * process ends.
 */
#include "windows_test_support.hpp"

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "os/files.hpp"

// The program's entries in its import table: every call to these system
// functions, from any part of the program, goes through them.
extern "C" {
// C linkage keeps these names undecorated, so they match the pointers the linker defines.
extern decltype(&::AssignProcessToJobObject) __imp_AssignProcessToJobObject;
extern decltype(&::CreateJobObjectW) __imp_CreateJobObjectW;
}

namespace orlo_test {
namespace {

BOOL WINAPI refused_assignment(HANDLE, HANDLE) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

HANDLE WINAPI refused_job(LPSECURITY_ATTRIBUTES, LPCWSTR) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

template <typename Function>
void replace_import(Function& entry, Function replacement) {
  // The import table is normally read-only, so its page is made writable just for this store. The
  // second call reuses the variable because VirtualProtect fails without a place for the old
  // protection.
  DWORD previous = 0;
  ::VirtualProtect(&entry, sizeof entry, PAGE_READWRITE, &previous);
  entry = replacement;
  ::VirtualProtect(&entry, sizeof entry, previous, &previous);
}

}  // namespace

void refuse_job_assignment() {
  replace_import(__imp_AssignProcessToJobObject, &refused_assignment);
}

void refuse_job_objects() {
  replace_import(__imp_CreateJobObjectW, &refused_job);
}

std::wstring widen(const std::string& utf8) {
  return shell_core::os::path_of(utf8).native();
}

std::string narrow(const std::wstring& wide) {
  return shell_core::os::path_text(std::filesystem::path(wide));
}

WindowsTempDir::WindowsTempDir() {
  // The process id keeps test programs running at once apart, the counter the folders within one:
  // 1234-0, then 1234-1.
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH + 1, temp) == 0) throw std::runtime_error("no temporary folder");
  path_ = std::filesystem::path(temp) /
          (L"orlo-test \u00d8rl\u00f6 \u2615 " + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)));
  std::filesystem::create_directories(path_);
}

WindowsTempDir::~WindowsTempDir() {
  // Errors are dropped, as a destructor must not throw.
  std::error_code ignored;
  // Read-only files cannot be deleted: clear that first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ignored);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a limit of zero,
  // and once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  // A failed read looks the same as an empty file.
  return shell_core::os::read_whole_file(path).value_or("");
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + narrow(path));
  DWORD wrote = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
  ::CloseHandle(file);
}

std::filesystem::path test_program(const std::wstring& name) {
  wchar_t self[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::filesystem::path(self).parent_path() / name;
}

// A moved-from object holds null handles and does nothing here. Only this process is ended, not
// those it started.
TestProcess::~TestProcess() {
  if (output != nullptr) ::CloseHandle(output);
  if (process != nullptr) {
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
}

std::string TestProcess::read_line() {
  std::string line;
  char c = 0;
  DWORD got = 0;
  // Reading single bytes leaves the next line in the pipe. An empty line and the end of output
  // both return an empty string.
  while (::ReadFile(output, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

bool TestProcess::ended_within(std::chrono::milliseconds limit) const {
  // Qualified, because the member hides the free function of the same name.
  return orlo_test::ended_within(process, limit);
}

bool ended_within(HANDLE process, std::chrono::milliseconds limit) {
  return ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

TestProcess start_process(const std::filesystem::path& program, const std::wstring& arguments,
                          const wchar_t* environment) {
  // Both pipe ends start out inheritable; the read end is then withdrawn, so the child gets only
  // the write end.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) throw std::runtime_error("pipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = nullptr;
  std::wstring line = L"\"" + program.native() + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command line, hence the mutable buffer. A null environment
  // means the child inherits ours. Our write end is closed straight afterwards, or read_line would
  // never see the end of the output.
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0),
                       const_cast<wchar_t*>(environment), nullptr, &startup, &info);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    throw std::runtime_error("cannot start " + narrow(program.native()));
  }
  ::CloseHandle(info.hThread);
  TestProcess started_process;
  started_process.process = info.hProcess;
  started_process.id = info.dwProcessId;
  started_process.output = read_end;
  return started_process;
}

}  // namespace orlo_test
