// Ending a process with everything it started, without a job object: the
// system's process list, followed by parent ids, as taskkill /T does.
#pragma once

#include <windows.h>

#include <chrono>

namespace shell_core::os::win32 {

// Terminates `root` (a handle with PROCESS_TERMINATE, SYNCHRONIZE and
// PROCESS_QUERY_LIMITED_INFORMATION) and every process descended from it,
// with `exit_code`, and returns once they have ended or `limit` has passed.
//
// Ids are given out again as soon as a process has gone, so a process whose
// parent ended may name a newcomer as its parent: a process counts as a
// child only when it was created no earlier than the parent it names. Each
// process found is held by a handle until the end, so that its own id
// cannot pass to another process meanwhile. The list is read again after
// each round of terminations until it shows nothing new, so a process
// started during the walk is not missed.
void end_process_tree(HANDLE root, UINT exit_code, std::chrono::milliseconds limit);

}  // namespace shell_core::os::win32
