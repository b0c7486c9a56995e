// Servers on Windows. One job object per shell process, with the
// kill-on-job-close limit, holds every server: each is created suspended,
// put into the job and only then resumed, so that not one instruction of it
// (and nothing it starts) runs outside. The shell never passes the job's
// handle on, so when the shell ends, however it ends, the system closes the
// job's last handle and ends every process in it. A server that could not
// be put into the job (the log's note says so) is ended with its tree as
// taskkill /T would. Servers are held by their process handles, never by
// bare ids, which the system may hand out again at once.
#include "os/server_process.hpp"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "os/win32/command_line.hpp"
#include "os/win32/process_tree.hpp"
#include "os/win32/system_text.hpp"

namespace shell_core::os {

class ServerProcess {
 public:
  ServerProcess(OwnedHandle process, DWORD process_id, bool joined)
      : handle(std::move(process)), id(process_id), in_job(joined) {}
  OwnedHandle handle;
  const DWORD id;
  const bool in_job;  // it, and everything it starts, is in the shell's job
};

namespace {

constexpr DWORD kEndWaitMs = 10000;
// What a process ended by the shell exits with: a failure, so a waiter
// that sees it schedules a restart, which the shutdown flag stops.
constexpr UINT kEndedExitCode = 1;

// Made once, on the first start, and never closed by the shell. Null when
// it could not be made or given its limit; it is not tried again.
HANDLE shell_job() {
  static const HANDLE job = [] {
    HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return HANDLE{};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      ::CloseHandle(made);
      return HANDLE{};
    }
    return made;
  }();
  return job;
}

bool job_was_made = false;
std::mutex job_use;

HANDLE job_if_made() {
  std::lock_guard lock(job_use);
  return job_was_made ? shell_job() : nullptr;
}

// Handles become inheritable only inside this section, and only the
// listed ones reach the child; a process started meanwhile by another
// thread of the shell can take none of them.
std::mutex inheriting;

struct Pipe {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

shell_platform::Result<Pipe> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return win32::last_error();
  return Pipe{OwnedHandle(read_end), OwnedHandle(write_end)};
}

bool make_inheritable(NativeHandle handle, bool inheritable) {
  return ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT,
                                inheritable ? HANDLE_FLAG_INHERIT : 0) != 0;
}

struct Created {
  PROCESS_INFORMATION info{};
};

shell_platform::Result<Created> create_suspended(const process::LaunchPlan& plan,
                                                 NativeHandle input, NativeHandle output,
                                                 NativeHandle errors) {
  const std::wstring program = plan.program.native();
  std::vector<std::wstring> arguments;
  for (const auto& argument : plan.arguments) arguments.push_back(win32::wide_of(argument));
  std::wstring line = win32::command_line(program, arguments);
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& [name, value] : plan.environment) {
    added.emplace_back(win32::wide_of(name), win32::wide_of(value));
  }
  std::wstring environment = win32::environment_block(win32::current_environment(), added);
  const std::wstring folder =
      plan.working_directory ? plan.working_directory->native() : std::wstring();

  HANDLE inherited[] = {input, output, errors};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return win32::last_error();
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    const auto error = win32::last_error();
    ::DeleteProcThreadAttributeList(list);
    return error;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = errors;
  startup.lpAttributeList = list;

  Created created;
  BOOL started = FALSE;
  DWORD error = 0;
  {
    std::lock_guard lock(inheriting);
    for (HANDLE handle : inherited) make_inheritable(handle, true);
    started =
        ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                             EXTENDED_STARTUPINFO_PRESENT,
                         environment.data(), plan.working_directory ? folder.c_str() : nullptr,
                         &startup.StartupInfo, &created.info);
    error = ::GetLastError();
    for (HANDLE handle : inherited) make_inheritable(handle, false);
  }
  ::DeleteProcThreadAttributeList(list);
  if (!started) return shell_platform::Error{win32::error_text(error)};
  return created;
}

// Waits until the job holds no running process any more, at most `limit`.
void wait_until_job_is_empty(HANDLE job, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() > deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void end_job(HANDLE job) {
  ::TerminateJobObject(job, kEndedExitCode);
  wait_until_job_is_empty(job, std::chrono::milliseconds(kEndWaitMs));
}

}  // namespace

shell_platform::Result<StartedServer> start_server(const process::LaunchPlan& plan) {
  auto output = make_pipe();
  if (!output) return output.error();
  auto errors = make_pipe();
  if (!errors) return errors.error();
  OwnedHandle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_input) return win32::last_error();

  auto created = create_suspended(plan, null_input.get(), output.value().write_end.get(),
                                  errors.value().write_end.get());
  // Only the child holds the write ends now: its end closes the pipes.
  output.value().write_end.reset();
  errors.value().write_end.reset();
  if (!created) return created.error();
  const PROCESS_INFORMATION& info = created.value().info;
  OwnedHandle process(info.hProcess);
  OwnedHandle main_thread(info.hThread);

  std::optional<std::string_view> note;
  HANDLE job = nullptr;
  {
    std::lock_guard lock(job_use);
    job = shell_job();
    job_was_made = job != nullptr;
  }
  if (job == nullptr) {
    note = kContainmentUnavailableNote;
  } else if (!::AssignProcessToJobObject(job, process.get())) {
    note = kContainmentFailedNote;
  }
  if (::ResumeThread(main_thread.get()) == static_cast<DWORD>(-1)) {
    const auto error = win32::last_error();
    ::TerminateProcess(process.get(), kEndedExitCode);
    return error;
  }
  return StartedServer{
      std::make_shared<ServerProcess>(std::move(process), info.dwProcessId, !note.has_value()),
      std::move(output.value().read_end), std::move(errors.value().read_end), note};
}

std::optional<int> wait_for_exit(ServerProcess& server) {
  if (::WaitForSingleObject(server.handle.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(server.handle.get(), &code)) return std::nullopt;
  return static_cast<int>(code);
}

void end_server_tree(ServerProcess& server) {
  // The job holds the server's whole tree (nothing in it may break away);
  // the servers are the only processes the shell puts there.
  HANDLE job = server.in_job ? job_if_made() : nullptr;
  if (job != nullptr) {
    end_job(job);
  } else {
    win32::end_process_tree(server.handle.get(), kEndedExitCode,
                            std::chrono::milliseconds(kEndWaitMs));
  }
  ::WaitForSingleObject(server.handle.get(), kEndWaitMs);
}

void release_server(ServerProcess& server) {
  server.handle.reset();
}

void end_contained_servers() {
  if (HANDLE job = job_if_made()) end_job(job);
}

}  // namespace shell_core::os
