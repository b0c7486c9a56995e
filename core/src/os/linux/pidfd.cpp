/*
 * Works with processes through pidfds, using raw system calls and text from /proc. pid_of turns a
 * handle into a number, read_process_through reads that number's entry and then checks the handle
 * again, and identify reduces the entry to pid and start time. The number is taken from the handle
 * each time, since only the handle stays tied to the process.
 */
#include "os/linux/pidfd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "os/linux/process_table.hpp"

namespace shell_core::process {

// Called through syscall(): the C library's header for them lacks C linkage
// in some versions.
util::UniqueFd open_pidfd(pid_t pid) {
  // errno is set by hand because callers tell "no such process" (ESRCH) from "no pidfds in this
  // kernel" (ENOSYS) after an invalid handle.
  if (pid <= 0) {
    errno = ESRCH;
    return util::UniqueFd();
  }
  return util::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool signal_through(int pidfd, int signal_number) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) == 0;
}

std::optional<pid_t> pid_of(int pidfd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[512];
  ssize_t got = 0;
  do {
    got = ::read(file.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  // "Pid:\t<pid>", -1 once the process has been collected.
  const auto at = text.find("\nPid:\t");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the six characters of the searched text, so parsing starts at the first digit or the
  // minus sign.
  const char* first = text.data() + at + 6;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<ProcessEntry> read_process_through(int pidfd) {
  const auto pid = pid_of(pidfd);
  if (!pid) return std::nullopt;
  auto entry = read_process(*pid);
  // Still uncollected after the read: the entry was this process's.
  if (!entry || !signal_through(pidfd, 0)) return std::nullopt;
  return entry;
}

std::optional<KnownProcess> identify(int pidfd) {
  const auto entry = read_process_through(pidfd);
  if (!entry) return std::nullopt;
  return KnownProcess{entry->pid, entry->start_time};
}

bool collect_ended_child(int pidfd) {
  siginfo_t info{};
  for (;;) {
    // With WNOHANG the call also returns 0 while the child still runs; si_pid then stays 0, which
    // tells the two cases apart.
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return false;
  }
}

// The descriptor that opendir itself uses is listed too, but it links to a folder and is passed
// over. Two handles on one process give one number in the set.
std::set<pid_t> processes_held_here() {
  std::set<pid_t> held;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return held;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    int fd = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::string(name);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0 ||
        std::string_view(target, static_cast<std::size_t>(length)) != "anon_inode:[pidfd]") {
      continue;
    }
    if (const auto pid = pid_of(fd)) held.insert(*pid);
  }
  ::closedir(folder);
  return held;
}

}  // namespace shell_core::process
