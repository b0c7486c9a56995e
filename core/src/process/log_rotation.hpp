// The generations of the server output log: "server-output.log.1" (newest)
// to "server-output.log.5" (oldest) beside the log itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace shell_core::process {

inline constexpr std::uint32_t kGenerationsKept = 5;

// `log` + "." + the number in decimal.
std::filesystem::path generation_path(const std::filesystem::path& log, std::uint32_t number);

// The number that the part of a file name after "<log name>." stands for: an
// unsigned 32-bit decimal, one leading "+" allowed; nothing for any other
// text, an empty one or an overflow.
std::optional<std::uint32_t> parse_generation_number(std::string_view suffix);

// The generation numbers found beside `log`, in directory order (unsorted,
// and several names such as ".7" and ".+7" may give the same number). Empty
// when the name is not UTF-8 or the folder cannot be read.
std::vector<std::uint32_t> list_generations(const std::filesystem::path& log);

// Deletes generations 5 and above, moves 4..1 up by one and the log itself
// to generation 1. Each step that fails is skipped.
void rotate_log(const std::filesystem::path& log);

}  // namespace shell_core::process
