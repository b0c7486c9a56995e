// The supervisor's own lines in the server output log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell_core::process {

// "--- spawn <time> program=<path> ---"
std::string spawn_banner(std::uint64_t now_seconds, const std::filesystem::path& program);

// "--- spawn FAILED <time> program=<path> error=<text> ---"
std::string spawn_failure_banner(std::uint64_t now_seconds, const std::filesystem::path& program,
                                 std::string_view error);

}  // namespace shell_core::process
