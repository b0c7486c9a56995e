/*
 * Finds the folder of this process's own cgroup by joining two kernel texts: the mount table says
 * where the hierarchy is visible, the process's cgroup entry says where in it the process sits.
 * The two parsers work on text alone, and only own_cgroup_folder reads files. Whatever is missing
 * on the way ends in an empty optional.
 */
#include "os/linux/cgroup_location.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace shell_core::process {
namespace {

// The parts are views into `text`, which must outlive them. Empty parts are kept, so the result
// has at least one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    const auto next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? next : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      // For example \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      result.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                         (text[i + 3] - '0')));
      i += 3;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

// A file that cannot be opened gives empty text, in which both parsers find nothing.
std::string read_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<Cgroup2Mount> find_cgroup2_mount(std::string_view mountinfo) {
  for (auto line : split(mountinfo, '\n')) {
    // "id parent major:minor root mount-point options [optional...] - type source super"
    const auto dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const auto after = split(line.substr(dash + 3), ' ');
    if (after.empty() || after[0] != "cgroup2") continue;
    const auto before = split(line.substr(0, dash), ' ');
    if (before.size() < 5) continue;
    // Unescaped only after the split, or a space in a path would shift the fields.
    return Cgroup2Mount{unescape_octal(before[4]), unescape_octal(before[3])};
  }
  return std::nullopt;
}

std::optional<std::string> unified_cgroup_path(std::string_view proc_cgroup) {
  for (auto line : split(proc_cgroup, '\n')) {
    if (line.starts_with("0::")) return std::string(line.substr(3));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> own_cgroup_folder() {
  const auto mount = find_cgroup2_mount(read_text("/proc/self/mountinfo"));
  const auto own = unified_cgroup_path(read_text("/proc/self/cgroup"));
  if (!mount || !own || !own->starts_with("/")) return std::nullopt;
  // The path is relative to the hierarchy's root; the mount may show only
  // a sub-tree of it.
  std::string relative = *own;
  if (mount->root != "/") {
    if (!relative.starts_with(mount->root)) return std::nullopt;
    relative.erase(0, mount->root.size());
  }
  std::filesystem::path folder = mount->mount_point;
  // Plain appending: `/=` with a path that starts with "/" would discard the mount point.
  folder += relative;
  return folder;
}

}  // namespace shell_core::process
