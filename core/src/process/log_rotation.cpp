/*
 * Shifts the numbered copies of the log up by one so that the log's own name becomes free.
 * rotate_log takes the existing numbers from list_generations, which filters the folder's names by
 * prefix and parses the rest with parse_generation_number. Nothing is remembered between calls;
 * the folder's contents are the only state.
 */
#include "process/log_rotation.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "os/files.hpp"
#include "util/utf8.hpp"

namespace shell_core::process {

std::filesystem::path generation_path(const std::filesystem::path& log, std::uint32_t number) {
  std::filesystem::path path = log;
  path += "." + std::to_string(number);
  return path;
}

std::optional<std::uint32_t> parse_generation_number(std::string_view suffix) {
  if (suffix.starts_with('+')) suffix.remove_prefix(1);
  if (suffix.empty()) return std::nullopt;
  std::uint32_t number = 0;
  const char* end = suffix.data() + suffix.size();
  // from_chars takes digits only: no sign, no space, and reports overflow.
  const auto [stop, error] = std::from_chars(suffix.data(), end, number);
  // "7.gz" yields 7 but stops at the dot, so it is refused; otherwise unrelated files would count
  // as generations.
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::vector<std::uint32_t> list_generations(const std::filesystem::path& log) {
  std::vector<std::uint32_t> numbers;
  const std::string name = os::path_text(log.filename());
  if (name.empty() || !util::is_valid_utf8(name)) return numbers;
  const std::string prefix = name + ".";

  const auto entries = os::entry_names(log.parent_path());
  if (!entries) return numbers;
  for (const std::string& entry_name : *entries) {
    if (!entry_name.starts_with(prefix) || !util::is_valid_utf8(entry_name)) continue;
    if (auto number = parse_generation_number(std::string_view(entry_name).substr(prefix.size()))) {
      numbers.push_back(*number);
    }
  }
  return numbers;
}

void rotate_log(const std::filesystem::path& log) {
  auto numbers = list_generations(log);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    if (*it >= kGenerationsKept) os::remove_file(generation_path(log, *it));
  }
  // Highest first: 3 moves to 4 only after 4 has moved to 5. In rising order 1 would replace 2
  // before 2 had moved.
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    if (*it < kGenerationsKept) {
      os::move_replacing(generation_path(log, *it), generation_path(log, *it + 1));
    }
  }
  // This comes last because the loop above vacates generation 1.
  os::move_replacing(log, generation_path(log, 1));
}

}  // namespace shell_core::process
