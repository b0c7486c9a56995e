/*
 * Makes a cgroup below the one this process is in, ends the processes inside it and removes it.
 * make_server_cgroup opens the folder and keeps descriptors in ServerCgroup, through which the
 * later steps work. kill_cgroup has the kernel end the whole group at once, while
 * end_cgroup_members lists the members and kills each one's process tree. A cgroup that still
 * holds processes cannot be removed, so remove_cgroup belongs after either of them.
 */
#include "os/linux/server_cgroup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>
#include <vector>

#include "os/linux/cgroup_location.hpp"
#include "os/linux/pidfd.hpp"
#include "os/linux/process_tree_kill.hpp"

namespace shell_core::process {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
// A process that moved in while the members were ended is looked for again.
constexpr auto kRecheckAfter = std::chrono::milliseconds(100);

std::string read_all(const util::UniqueFd& file) {
  std::string text;
  if (!file) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string read_file(const std::string& path) {
  return read_all(util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

// Nothing when the file cannot be read; otherwise whether the cgroup, or one below it, still holds
// a live process.
std::optional<bool> populated(int folder) {
  const std::string events =
      read_all(util::UniqueFd(::openat(folder, "cgroup.events", O_RDONLY | O_CLOEXEC)));
  if (events.empty()) return std::nullopt;
  return events.find("populated 1") != std::string::npos;
}

// The processes in the cgroup, each proven to be in it through a handle.
std::vector<KnownProcess> members(const ServerCgroup& cgroup) {
  const std::string procs =
      read_all(util::UniqueFd(::openat(cgroup.folder.get(), "cgroup.procs", O_RDONLY | O_CLOEXEC)));
  std::vector<KnownProcess> found;
  for (std::size_t at = 0; at < procs.size();) {
    const auto end = std::min(procs.find('\n', at), procs.size());
    pid_t pid = 0;
    // A line that does not parse leaves pid 0, which open_pidfd refuses.
    std::from_chars(procs.data() + at, procs.data() + end, pid);
    at = end + 1;
    // Opened before the cgroup file is read: if identify succeeds afterwards, the number meant the
    // same process throughout.
    util::UniqueFd handle = open_pidfd(pid);
    if (!handle) continue;
    const auto where = unified_cgroup_path(read_file("/proc/" + std::to_string(pid) + "/cgroup"));
    // Identified after the read: the read was still this process's.
    const auto identity = identify(handle.get());
    if (where == cgroup.path && identity) found.push_back(*identity);
  }
  return found;
}

}  // namespace

std::optional<ServerCgroup> make_server_cgroup(pid_t owner) {
  const auto own = own_cgroup_folder();
  const auto own_path = unified_cgroup_path(read_file("/proc/self/cgroup"));
  if (!own || !own_path) return std::nullopt;
  ServerCgroup cgroup;
  cgroup.name = "orlo-server-" + std::to_string(owner);
  // An own path of "/" is dropped, so that the result starts with one slash and not two. members
  // compares this text with what /proc reports, so the two must match exactly.
  cgroup.path = (*own_path == "/" ? "" : *own_path) + "/" + cgroup.name;
  cgroup.parent.reset(::open(own->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cgroup.parent) return std::nullopt;
  const int parent = cgroup.parent.get();
  const char* name = cgroup.name.c_str();
  if (::mkdirat(parent, name, 0755) != 0) {
    // A folder left by an earlier process with the same pid (in a
    // container) is empty once that process's watchdog has done its work.
    if (errno != EEXIST || ::unlinkat(parent, name, AT_REMOVEDIR) != 0 ||
        ::mkdirat(parent, name, 0755) != 0) {
      return std::nullopt;
    }
  }
  cgroup.folder.reset(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cgroup.folder) {
    cgroup.procs.reset(::openat(cgroup.folder.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC));
  }
  // Without cgroup.kill the watchdog could not end the cgroup as a whole.
  const bool killable =
      cgroup.folder && ::faccessat(cgroup.folder.get(), "cgroup.kill", W_OK, 0) == 0;
  if (!cgroup.procs || !killable) {
    ::unlinkat(parent, name, AT_REMOVEDIR);
    return std::nullopt;
  }
  return cgroup;
}

void kill_cgroup(int folder) {
  util::UniqueFd kill(::openat(folder, "cgroup.kill", O_WRONLY | O_CLOEXEC));
  // Writing "1" makes the kernel kill everything in the cgroup and below it. The result is
  // dropped; wait_until_cgroup_empty can show whether the cgroup has emptied.
  if (kill) (void)!::write(kill.get(), "1", 1);
}

void end_cgroup_members(const ServerCgroup& cgroup, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Runs before the time is checked, so even a zero limit gives one pass.
    kill_process_trees(members(cgroup));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // Waits at most 100 ms before the members are listed anew: with 250 ms left it waits up to
    // 100, with 40 left up to 40.
    if (wait_until_cgroup_empty(cgroup.folder.get(), std::min(left, kRecheckAfter))) return;
  }
}

bool wait_until_cgroup_empty(int folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto now = populated(folder);
    // An unreadable cgroup.events, as after the folder was removed, counts as empty. The state is
    // read before the deadline is checked, so a zero limit still gives one look.
    if (!now || !*now) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void remove_cgroup(int parent, const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // EBUSY means that processes or child cgroups remain; processes may still be exiting, so removal
  // is tried again until the deadline. Any other error, such as a folder already gone, ends the
  // loop at once.
  while (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno == EBUSY &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace shell_core::process
