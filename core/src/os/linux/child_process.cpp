#include "os/linux/child_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <system_error>

extern char** environ;

namespace shell_core::process {
namespace {

struct Pipe {
  util::UniqueFd read_end;
  util::UniqueFd write_end;
};

shell_platform::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return shell_platform::Error{std::system_category().message(errno)};
  return Pipe{util::UniqueFd(fds[0]), util::UniqueFd(fds[1])};
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child tells the shell through the report pipe before it runs the
// program; the pipe closes by itself when the program starts.
struct ChildReport {
  char kind;
  int error;
};
constexpr char kNotPlaced = 'p';    // it could not join the cgroup, and goes on
constexpr char kStartFailed = 'x';  // it ends with status 127

// Everything the child needs, prepared before the clone.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_directory;  // or nullptr
  int null_input;
  int output;
  int errors;
  int report;
  int cgroup_procs;  // join before running the program, or -1
};

// The child is a copy of one thread of a multi-threaded process: until it
// runs the program it makes raw system calls only (no lock, no allocation, no
// library state), like the C library's own posix_spawn.
long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(number, a, b, c, d);
}

void report(int fd, char kind, int error) {
  const ChildReport message{kind, error};
  sys(SYS_write, fd, reinterpret_cast<long>(&message), static_cast<long>(sizeof message));
}

[[noreturn]] void fail(int fd, int error) {
  report(fd, kStartFailed, error);
  sys(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Marks every descriptor above standard error close-on-exec, through
// /proc/self/fd where the kernel lacks close_range's flag.
void close_others_on_exec() {
  if (sys(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long folder =
      sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"), O_RDONLY | O_DIRECTORY);
  if (folder < 0) return;
  alignas(8) char buffer[1024];
  for (;;) {
    const long got = sys(SYS_getdents64, folder, reinterpret_cast<long>(buffer),
                         static_cast<long>(sizeof buffer));
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
      unsigned short length = 0;
      __builtin_memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      long fd = 0;
      bool number = *name != '\0';
      for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') number = false;
        fd = fd * 10 + (*c - '0');
      }
      if (number && fd > STDERR_FILENO && fd != folder) sys(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
      at += length;
    }
  }
  sys(SYS_close, folder);
}

[[noreturn]] void run_child(const ChildSetup& setup) {
  // No handler of the shell may run here, and the program starts with
  // every signal at its default and none blocked.
  for (long signal_number = 1; signal_number < 65; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    const unsigned long default_action[4] = {};  // SIG_DFL, no flags, no mask
    sys(SYS_rt_sigaction, signal_number, reinterpret_cast<long>(default_action), 0, 8);
  }
  if (setup.cgroup_procs >= 0 &&
      sys(SYS_write, setup.cgroup_procs, reinterpret_cast<long>("0"), 1) < 0) {
    report(setup.report, kNotPlaced, errno);
  }
  sys(SYS_setsid);

  // Copies above the standard streams first, so that no dup3 overwrites a
  // source that happens to be 0, 1 or 2.
  const long report_copy = sys(SYS_fcntl, setup.report, F_DUPFD_CLOEXEC, 10);
  const long input = sys(SYS_fcntl, setup.null_input, F_DUPFD_CLOEXEC, 10);
  const long output = sys(SYS_fcntl, setup.output, F_DUPFD_CLOEXEC, 10);
  const long errors = sys(SYS_fcntl, setup.errors, F_DUPFD_CLOEXEC, 10);
  const int report_fd = report_copy >= 0 ? static_cast<int>(report_copy) : setup.report;
  if (input < 0 || output < 0 || errors < 0) fail(report_fd, errno);
  if (sys(SYS_dup3, input, STDIN_FILENO, 0) < 0 || sys(SYS_dup3, output, STDOUT_FILENO, 0) < 0 ||
      sys(SYS_dup3, errors, STDERR_FILENO, 0) < 0) {
    fail(report_fd, errno);
  }
  if (setup.working_directory != nullptr &&
      sys(SYS_chdir, reinterpret_cast<long>(setup.working_directory)) != 0) {
    fail(report_fd, errno);
  }
  // Whatever the rest of the process opened without close-on-exec.
  close_others_on_exec();
  const std::uint64_t no_signals = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&no_signals), 0, 8);
  sys(SYS_execve, reinterpret_cast<long>(setup.program), reinterpret_cast<long>(setup.argv),
      reinterpret_cast<long>(setup.envp));
  fail(report_fd, errno);
}

// The child can share the shell's memory while the shell waits for it to
// start the program, as vfork and posix_spawn do: then nothing of the shell
// is copied, which in a large process costs more than the rest of a start,
// and the shell's own pages are not made copy-on-write under its threads.
// Needs a stack of the child's own, so it is done where the entry onto that
// stack is written here (x86-64), and not under the address and thread
// sanitizers, whose bookkeeping a child in the same memory would upset.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORLO_CHILD_COPIES_MEMORY 1
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(ORLO_CHILD_COPIES_MEMORY)
#define ORLO_CHILD_SHARES_MEMORY 1

constexpr std::size_t kChildStackBytes = 32768;

[[noreturn]] void run_child_entry(const ChildSetup* setup) {
  run_child(*setup);
}

// clone3 with `arguments`, the child calling run_child_entry(setup) on the
// stack they name. Answers the child's pid, or -errno.
long clone3_onto_stack(clone_args& arguments, const ChildSetup& setup) {
  long result = SYS_clone3;
  // r12 and r13 keep the entry and its argument through the system call.
  asm volatile(
      "movq %[entry], %%r12\n\t"
      "movq %[argument], %%r13\n\t"
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      // The child, on its own stack, with no frame to return to.
      "xorl %%ebp, %%ebp\n\t"
      "movq %%r13, %%rdi\n\t"
      "callq *%%r12\n\t"
      "ud2\n"
      "1:"
      : "+a"(result)
      : "D"(&arguments),
        "S"(sizeof arguments), [entry] "r"(&run_child_entry), [argument] "r"(&setup)
      : "rcx", "r11", "r12", "r13", "memory");
  return result;
}
#endif

// Clones the calling thread into a new process that runs `setup`; inside
// the cgroup `cgroup_folder` from the start when it is given. Answers the
// child's pid, or -1 with errno.
pid_t clone_child(const ChildSetup& setup, int cgroup_folder) {
#ifdef ORLO_CHILD_SHARES_MEMORY
  // The shell's thread stays stopped until the child has started the
  // program or ended, so the child's stack can be on this one.
  alignas(16) char stack[kChildStackBytes];
  clone_args shared{};
  shared.flags = CLONE_VM | CLONE_VFORK | (cgroup_folder >= 0 ? CLONE_INTO_CGROUP : 0);
  shared.exit_signal = SIGCHLD;
  shared.stack = reinterpret_cast<std::uint64_t>(stack);
  shared.stack_size = sizeof stack;
  if (cgroup_folder >= 0) shared.cgroup = static_cast<unsigned int>(cgroup_folder);
  const long started = clone3_onto_stack(shared, setup);
  if (started >= 0) return static_cast<pid_t>(started);
  // Without clone3, a copy as below; other errors are the caller's.
  if (started != -ENOSYS) {
    errno = static_cast<int>(-started);
    return -1;
  }
#endif
  // A copy of the shell (fork's way) that runs `setup`.
  long pid = -1;
  if (cgroup_folder >= 0) {
    clone_args arguments{};
    arguments.flags = CLONE_INTO_CGROUP;
    arguments.exit_signal = SIGCHLD;
    arguments.cgroup = static_cast<unsigned int>(cgroup_folder);
    pid = sys(SYS_clone3, reinterpret_cast<long>(&arguments), static_cast<long>(sizeof arguments));
  } else {
    pid = sys(SYS_clone, SIGCHLD, 0, 0, 0);
  }
  if (pid == 0) run_child(setup);
  return static_cast<pid_t>(pid);
}

}  // namespace

std::vector<std::string> child_environment(const LaunchPlan& plan, char** inherited) {
  std::vector<std::string> entries;
  for (char** entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : plan.environment) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

shell_platform::Result<StartedChild> start_child(const LaunchPlan& plan,
                                                 const ChildPlacement& placement) {
  auto output = make_pipe();
  if (!output) return output.error();
  auto errors = make_pipe();
  if (!errors) return errors.error();
  auto reports = make_pipe();
  if (!reports) return reports.error();
  util::UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input) return shell_platform::Error{std::system_category().message(errno)};

  std::vector<std::string> arguments;
  arguments.push_back(plan.program.string());
  arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
  std::vector<std::string> environment = child_environment(plan, environ);
  auto argv = pointers_to(arguments);
  auto envp = pointers_to(environment);
  const std::string program = plan.program.string();
  const std::string folder = plan.working_directory ? plan.working_directory->string() : "";

  ChildSetup setup{program.c_str(),
                   argv.data(),
                   envp.data(),
                   plan.working_directory ? folder.c_str() : nullptr,
                   null_input.get(),
                   output.value().write_end.get(),
                   errors.value().write_end.get(),
                   reports.value().write_end.get(),
                   -1};

  // No signal handler of the shell may run in the child before it has reset
  // them all.
  sigset_t all_signals;
  sigset_t previous;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  bool placed = false;
  pid_t pid = -1;
  if (placement.cgroup_folder >= 0) {
    pid = clone_child(setup, placement.cgroup_folder);
    placed = pid > 0;
  }
  if (pid < 0) {
    // No clone3, or the kernel would not start the child in the cgroup: the
    // child joins it by itself, before the program runs.
    setup.cgroup_procs = placement.cgroup_procs;
    pid = clone_child(setup, -1);
    placed = pid > 0 && placement.cgroup_procs >= 0;
  }
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  reports.value().write_end.reset();
  if (pid < 0) return shell_platform::Error{std::system_category().message(clone_error)};

  int start_error = 0;
  for (;;) {
    ChildReport message{};
    const ssize_t got = ::read(reports.value().read_end.get(), &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof message)) break;  // the program runs
    if (message.kind == kNotPlaced) placed = false;
    if (message.kind == kStartFailed) start_error = message.error;
  }
  if (start_error != 0) {
    reap(pid);
    return shell_platform::Error{std::system_category().message(start_error)};
  }
  return StartedChild{pid, std::move(output.value().read_end), std::move(errors.value().read_end),
                      placed};
}

ChildExit wait_for_exit_keeping_pid(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return {};
  }
  if (info.si_code == CLD_EXITED) return {info.si_status};
  return {};
}

void reap(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

}  // namespace shell_core::process
