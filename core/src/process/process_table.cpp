/*
 * Reads processes out of /proc and picks a tree or group from such a reading. Listing turns each
 * numeric folder name into a pid and passes it to the single-process read, whose text one parser
 * splits. The selection looks only at the table it is given, so processes started after that
 * listing are missing until the caller lists again.
 */
#include "process/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace shell_core::process {
namespace {

// "pid (comm) S ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue
// starttime ..."; comm may hold spaces and parentheses, so fields are
// counted from the last ')'.
std::optional<ProcessEntry> parse_stat(pid_t pid, std::string_view text) {
  // In "7 (a) b) S 1 7" the last parenthesis follows b; skipping it and the space leaves "S 1 7".
  const auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);

  ProcessEntry entry;
  entry.pid = pid;
  entry.state = rest.front();
  // Field 3 is the state; we want 4 (ppid), 5 (pgrp) and 22 (starttime).
  int field = 3;
  std::size_t at = 0;
  // Each round steps over one space and reads the field behind it, so the first round reads field
  // 4. A line that ends before field 22 yields no entry instead of a partial one.
  while (at < rest.size() && field < 22) {
    const auto space = rest.find(' ', at);
    if (space == std::string_view::npos) return std::nullopt;
    at = space + 1;
    ++field;
    const auto end = std::min(rest.find(' ', at), rest.size());
    const char* first = rest.data() + at;
    const char* last = rest.data() + end;
    if (field == 4) std::from_chars(first, last, entry.parent);
    if (field == 5) std::from_chars(first, last, entry.group);
    if (field == 22) std::from_chars(first, last, entry.start_time);
  }
  if (field != 22) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char buffer[1024];
  ssize_t got = 0;
  do {
    got = ::read(file.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  // The process can end between open and read; that counts as not existing.
  if (got <= 0) return std::nullopt;
  return parse_stat(pid, std::string_view(buffer, static_cast<std::size_t>(got)));
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> table;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return table;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a positive number, which drops entries such as "self" and "..".
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (auto process = read_process(pid)) table.push_back(*process);
  }
  ::closedir(proc);
  return table;
}

std::vector<ProcessEntry> tree_and_group_members(const std::vector<ProcessEntry>& table, pid_t root,
                                                 std::optional<pid_t> group) {
  std::multimap<pid_t, const ProcessEntry*> children;
  std::map<pid_t, const ProcessEntry*> by_pid;
  for (const auto& entry : table) {
    children.emplace(entry.parent, &entry);
    by_pid.emplace(entry.pid, &entry);
  }

  std::map<pid_t, ProcessEntry> members;
  std::vector<pid_t> pending{root};
  // A root missing from the table is not a member itself, but entries naming it as their parent
  // are still followed.
  if (auto found = by_pid.find(root); found != by_pid.end()) members.emplace(root, *found->second);
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      // Only a pid seen for the first time is queued, so the walk ends even if parent links form a
      // loop.
      if (members.emplace(it->second->pid, *it->second).second) pending.push_back(it->second->pid);
    }
  }
  // Added after the walk: children of these members that are outside both tree and group are not
  // followed.
  if (group) {
    for (const auto& entry : table) {
      if (entry.group == *group) members.emplace(entry.pid, entry);
    }
  }

  std::vector<ProcessEntry> result;
  result.reserve(members.size());
  for (auto& [pid, entry] : members) result.push_back(entry);
  return result;
}

}  // namespace shell_core::process
