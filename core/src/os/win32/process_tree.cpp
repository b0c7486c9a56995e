/*
 * Ends a process and its descendants by rereading the system's process list until a pass adds
 * nothing. The root starts the member list; each pass matches listed parent ids against it and
 * opens the newcomers, which are then terminated and waited for. Handles opened on the way are
 * owned by a second vector, from which the members borrow, so both live until the walk ends.
 */
#include "os/win32/process_tree.hpp"

// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "os/native_handle.hpp"

namespace shell_core::os::win32 {
namespace {

// `handle` is borrowed: the caller owns the root's, `held` the others.
struct Member {
  HANDLE handle;
  DWORD id;
  ULONGLONG created;
  bool terminated = false;
};

// When a process was created, in 100 ns units; nothing when it cannot be
// read.
bool creation_time(HANDLE process, ULONGLONG& created) {
  FILETIME creation{};
  FILETIME exit{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return false;
  // Joining the halves lets times compare as plain numbers: high 1 and low 5 give 4294967301.
  created = (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  return true;
}

struct Entry {
  DWORD id;
  DWORD parent;
};

std::vector<Entry> process_list() {
  std::vector<Entry> entries;
  OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return entries;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  }
  return entries;
}

// Adds to `members` every process in `entries` that descends from one of
// them; true when any was added.
bool add_descendants(const std::vector<Entry>& entries, std::vector<Member>& members,
                     std::vector<OwnedHandle>& held) {
  bool added = false;
  // A child may be listed before its parent, so one pass is not enough: with root 10, and 30
  // (parent 20) ahead of 20 (parent 10), the first pass takes 20 and the second 30.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Entry& entry : entries) {
      const auto known = [&](const Member& member) { return member.id == entry.id; };
      if (std::any_of(members.begin(), members.end(), known)) continue;
      const auto parent = std::find_if(members.begin(), members.end(), [&](const Member& member) {
        return member.id == entry.parent;
      });
      if (parent == members.end()) continue;
      const ULONGLONG parent_created = parent->created;
      OwnedHandle handle(::OpenProcess(
          PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.id));
      ULONGLONG created = 0;
      if (!handle || !creation_time(handle.get(), created) || created < parent_created) continue;
      members.push_back({handle.get(), entry.id, created});
      held.push_back(std::move(handle));
      grew = added = true;
    }
  }
  return added;
}

}  // namespace

void end_process_tree(HANDLE root, UINT exit_code, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    const auto now = std::chrono::steady_clock::now();
    // Clamped to zero, since a negative count would turn into a huge DWORD wait.
    return now >= deadline
               ? DWORD{0}
               : static_cast<DWORD>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
  };
  ULONGLONG root_created = 0;
  // Without the root's creation time no child can be told from a newcomer, so only the root is
  // ended.
  if (!creation_time(root, root_created)) {
    ::TerminateProcess(root, exit_code);
    ::WaitForSingleObject(root, left());
    return;
  }
  std::vector<Member> members{{root, ::GetProcessId(root), root_created}};
  std::vector<OwnedHandle> held;
  add_descendants(process_list(), members, held);
  for (;;) {
    for (Member& member : members) {
      // Terminated members stay listed so that their ids still match as parents in the next pass.
      if (member.terminated) continue;
      ::TerminateProcess(member.handle, exit_code);
      member.terminated = true;
    }
    // Ended before the list is read again: nothing of theirs can start
    // after that.
    for (const Member& member : members) ::WaitForSingleObject(member.handle, left());
    if (left() == 0 || !add_descendants(process_list(), members, held)) return;
  }
}

}  // namespace shell_core::os::win32
