// Whether a program file can run on this machine, checked before an update
// is swapped in: a release built for another architecture would otherwise
// replace a working program with one that fails with "Exec format error".
#pragma once

#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

// Succeeds when `program` is an ELF executable of the same class (32 or 64
// bit), byte order and machine as the program this process runs.
shell_platform::Result<void> check_runs_on_this_machine(const std::filesystem::path& program);

}  // namespace shell_core::updates
