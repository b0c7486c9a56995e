/*
 * Turns the generation numbers found beside a log into report entries, looking up each distinct
 * number's size on disk.
 */
#include "diagnostics/archive_list.hpp"

#include <algorithm>

#include "os/files.hpp"
#include "process/log_rotation.hpp"

namespace shell_core::diagnostics {

std::vector<Archive> list_archives(const std::filesystem::path& log) {
  auto numbers = process::list_generations(log);
  // std::unique drops only neighbouring repeats, so the sort has to come first: 7, 1, 7 becomes 1,
  // 7, 7 and then 1, 7.
  std::sort(numbers.begin(), numbers.end());
  // ".7" and ".+7" name the same generation; list it once.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  std::vector<Archive> archives;
  for (const auto number : numbers) {
    const auto path = process::generation_path(log, number);
    if (const auto size = os::file_size(path)) {
      archives.push_back({os::path_text(path.filename()), *size});
    }
  }
  return archives;
}

}  // namespace shell_core::diagnostics
