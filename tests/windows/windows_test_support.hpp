// Helpers for the Windows tests: folders, files and processes, through the
// Windows API itself.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orlo_test {

// A fresh folder under the user's temporary folder, with letters beyond
// ASCII in its name so that every path passes through UTF-16; removed with
// everything in it when the test ends.
class WindowsTempDir {
 public:
  WindowsTempDir();
  ~WindowsTempDir();
  WindowsTempDir(const WindowsTempDir&) = delete;
  WindowsTempDir& operator=(const WindowsTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls `condition` until it holds or `limit` has passed; limits are
// generous so a loaded machine does not fail a test.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// A program of the test build, beside the running test.
std::filesystem::path test_program(const std::wstring& name);

// A started process with its standard output on a pipe.
struct TestProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE output = nullptr;  // read end
  TestProcess() = default;
  TestProcess(TestProcess&& other) noexcept
      : process(std::exchange(other.process, nullptr)),
        id(other.id),
        output(std::exchange(other.output, nullptr)) {}
  TestProcess& operator=(TestProcess&&) = delete;
  ~TestProcess();
  // The next line of its output (without the line end); empty at the end.
  std::string read_line();
  // Waits for the process to end, at most `limit`.
  bool ended_within(std::chrono::milliseconds limit) const;
};

// Starts `program` with `arguments` (already quoted as one command line).
TestProcess start_process(const std::filesystem::path& program, const std::wstring& arguments,
                          const wchar_t* environment = nullptr);

// Waits for `process` to end, at most `limit`.
bool ended_within(HANDLE process, std::chrono::milliseconds limit);

// Faults of the system, made in this process: from now on every call of
// this program (the shell's code included) to put a process into a job
// object, or to make a job object, fails with ERROR_ACCESS_DENIED.
void refuse_job_assignment();
void refuse_job_objects();

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace orlo_test
