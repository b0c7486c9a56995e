/*
 * Reads processes from /proc and works out which belong together. read_process opens one stat file
 * and parse_stat picks out its fields; list_processes does this for the numeric folder names, and
 * children_of for the pids in the threads' lists. members_of reads no files itself: it walks a
 * table taken earlier, so it sees relations as they stood then. Processes come and go during a
 * scan, so one that vanishes before its stat is read is left out.
 */
#include "os/linux/process_table.hpp"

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
  // For "7 (a b) S 1 7 7" the last ')' is at index 6, so `rest` starts at index 8, with the state.
  const auto close = text.rfind(')');
  // At least one character must follow ") ", or front() below would have nothing to return.
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);

  ProcessEntry entry;
  entry.pid = pid;
  entry.state = rest.front();
  // Field 3 is the state; we want 4 (ppid), 5 (pgrp), 6 (session) and 22
  // (starttime).
  int field = 3;
  std::size_t at = 0;
  // Each round moves to the start of the next field before counting it, so `field` names the one
  // at `at`. A text that ends before field 22 gives nothing, rather than an entry without a start
  // time.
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
    if (field == 6) std::from_chars(first, last, entry.session);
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
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (auto process = read_process(pid)) table.push_back(*process);
  }
  ::closedir(proc);
  return table;
}

std::vector<ProcessEntry> children_of(pid_t parent) {
  const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return {};
  std::vector<ProcessEntry> children;
  // Set once a list could be opened, even an empty one: no children then means none, and the whole
  // table need not be read.
  bool listed = false;
  while (const dirent* task = ::readdir(folder)) {
    if (task->d_name[0] == '.') continue;
    const std::string path = tasks + "/" + task->d_name + "/children";
    util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) continue;
    listed = true;
    std::string text;
    char buffer[512];
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    // "pid pid pid "
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
      pid_t pid = 0;
      const auto [next, error] = std::from_chars(at, end, pid);
      if (error == std::errc() && pid > 0) {
        // The pid may have been reused since the list was read, so the fresh entry must still name
        // `parent`.
        if (auto child = read_process(pid); child && child->parent == parent) {
          children.push_back(*child);
        }
      }
      // Steps over the space. When no number is found `next` equals `at`, so the loop still moves
      // on by one character.
      at = next + 1;
    }
  }
  ::closedir(folder);
  if (listed) return children;
  // A kernel without the children lists: the whole table.
  for (const auto& entry : list_processes()) {
    if (entry.parent == parent) children.push_back(entry);
  }
  return children;
}

std::vector<ProcessEntry> members_of(const std::vector<ProcessEntry>& table,
                                     const std::vector<pid_t>& roots,
                                     const std::function<bool(const ProcessEntry&)>& leads) {
  // The indexes hold pointers into `table`, which stays unchanged during the call. Several entries
  // can share a parent, group or session, hence the multimaps.
  std::multimap<pid_t, const ProcessEntry*> children;
  std::multimap<pid_t, const ProcessEntry*> in_group;
  std::multimap<pid_t, const ProcessEntry*> in_session;
  std::map<pid_t, const ProcessEntry*> by_pid;
  for (const auto& entry : table) {
    children.emplace(entry.parent, &entry);
    in_group.emplace(entry.group, &entry);
    in_session.emplace(entry.session, &entry);
    by_pid.emplace(entry.pid, &entry);
  }

  std::map<pid_t, ProcessEntry> members;
  std::vector<const ProcessEntry*> pending;
  const auto add = [&](const ProcessEntry* entry) {
    // Only a pid added for the first time is queued, so each member is expanded once and the walk
    // ends even if links form a loop.
    if (members.emplace(entry->pid, *entry).second) pending.push_back(entry);
  };
  const auto add_all = [&](const auto& index, pid_t key) {
    const auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it) add(it->second);
  };
  for (pid_t root : roots) {
    if (auto found = by_pid.find(root); found != by_pid.end()) add(found->second);
  }
  while (!pending.empty()) {
    const ProcessEntry* member = pending.back();
    pending.pop_back();
    add_all(children, member->pid);
    // Say root 10 leads group 10, and process 12 is in that group but has parent 1. It is no
    // descendant of 10, so it is reached through in_group here; its own children follow when it is
    // taken from `pending`.
    const bool leader = member->group == member->pid || member->session == member->pid;
    if (leader && leads(*member)) {
      if (member->group == member->pid) add_all(in_group, member->pid);
      if (member->session == member->pid) add_all(in_session, member->pid);
    }
  }

  std::vector<ProcessEntry> result;
  result.reserve(members.size());
  for (auto& [pid, entry] : members) result.push_back(entry);
  return result;
}

}  // namespace shell_core::process
