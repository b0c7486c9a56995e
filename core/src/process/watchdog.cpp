#include "process/watchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace shell_core::process {

struct Watchdog::SharedGroups {
  // Lock-free, so the forked watchdog can read them without any lock.
  std::array<std::atomic<pid_t>, 128> groups;
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

namespace {

constexpr int kDeathPipeFd = 3;
constexpr int kCgroupKillFd = 4;

long raw(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(number, a, b, c, d);
}

// Runs in the forked child: raw system calls only, no allocation, no lock.
[[noreturn]] void watch(int death_pipe, int cgroup_kill, const char* cgroup_folder,
                        const std::atomic<pid_t>* groups, std::size_t group_count) {
  raw(SYS_setsid);
  // Put the two descriptors in fixed places and drop every other one the
  // shell had (its display, bus and web view sockets, the server's pipes).
  const long pipe_copy = raw(SYS_fcntl, death_pipe, F_DUPFD, 100);
  const long kill_copy = cgroup_kill >= 0 ? raw(SYS_fcntl, cgroup_kill, F_DUPFD, 100) : -1;
  raw(SYS_dup3, pipe_copy, kDeathPipeFd, 0);
  if (kill_copy >= 0) raw(SYS_dup3, kill_copy, kCgroupKillFd, 0);
  raw(SYS_close_range, kCgroupKillFd + 1, ~0U, 0);
  if (kill_copy < 0) raw(SYS_close, kCgroupKillFd);
  const long null = raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) raw(SYS_dup3, null, fd, 0);
  raw(SYS_close, null);

  char byte = 0;
  for (;;) {
    const long got = raw(SYS_read, kDeathPipeFd, reinterpret_cast<long>(&byte), 1);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    break;  // the shell has gone
  }

  if (kill_copy >= 0) raw(SYS_write, kCgroupKillFd, reinterpret_cast<long>("1"), 1);
  for (std::size_t i = 0; i < group_count; ++i) {
    const pid_t group = groups[i].load();
    if (group > 0) raw(SYS_kill, -group, SIGKILL);
  }
  if (kill_copy >= 0) {
    // The folder can go once the kill has emptied it.
    const timespec pause{0, 10'000'000};
    for (int tries = 0; tries < 1000; ++tries) {
      if (raw(SYS_unlinkat, AT_FDCWD, reinterpret_cast<long>(cgroup_folder), AT_REMOVEDIR) == 0 ||
          errno != EBUSY) {
        break;
      }
      raw(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
    }
  }
  raw(SYS_exit_group, 0);
  __builtin_unreachable();
}

}  // namespace

std::unique_ptr<Watchdog> Watchdog::start(util::UniqueFd cgroup_kill,
                                          const std::filesystem::path& cgroup_folder) {
  void* page = ::mmap(nullptr, sizeof(SharedGroups), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  auto* groups = new (page) SharedGroups{};

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    groups->~SharedGroups();
    ::munmap(page, sizeof(SharedGroups));
    return nullptr;
  }
  util::UniqueFd watchdog_end(ends[0]);
  util::UniqueFd shell_end(ends[1]);
  const std::string folder = cgroup_folder.string();  // prepared before the fork

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child must not keep the shell's end open, or it would wait for
    // itself: close_range in watch() drops it.
    watch(watchdog_end.get(), cgroup_kill.get(), folder.c_str(), groups->groups.data(),
          groups->groups.size());
  }
  if (pid < 0) {
    groups->~SharedGroups();
    ::munmap(page, sizeof(SharedGroups));
    return nullptr;
  }
  return std::unique_ptr<Watchdog>(new Watchdog(pid, std::move(shell_end), groups));
}

Watchdog::Watchdog(pid_t pid, util::UniqueFd shell_end, SharedGroups* groups)
    : pid_(pid), shell_end_(std::move(shell_end)), groups_(groups) {}

Watchdog::~Watchdog() {
  // Closing the shell's end makes the watchdog act and leave.
  shell_end_.reset();
  groups_->~SharedGroups();
  ::munmap(groups_, sizeof(SharedGroups));
}

void Watchdog::watch_group(pid_t group) {
  std::lock_guard lock(writer_);
  auto& slots = groups_->groups;
  for (auto& slot : slots) {
    const pid_t known = slot.load();
    // An emptied group's number may be reused by a stranger's group.
    if (known > 0 && ::kill(-known, 0) != 0 && errno == ESRCH) slot.store(0);
  }
  for (auto& slot : slots) {
    if (slot.load() == 0) {
      slot.store(group);
      return;
    }
  }
  slots[next_slot_++ % slots.size()].store(group);
}

}  // namespace shell_core::process
