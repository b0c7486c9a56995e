// Where this process's control group (v2) lives in the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell_core::process {

// The cgroup2 mount point and the mount's root within the hierarchy, from
// /proc/self/mountinfo text; nothing when no cgroup2 file system is mounted.
struct Cgroup2Mount {
  std::filesystem::path mount_point;
  std::string root;  // "/" unless a sub-tree is mounted
};
std::optional<Cgroup2Mount> find_cgroup2_mount(std::string_view mountinfo);

// The unified-hierarchy path ("0::<path>") from /proc/self/cgroup text.
std::optional<std::string> unified_cgroup_path(std::string_view proc_cgroup);

// The folder of this process's own cgroup, or nothing.
std::optional<std::filesystem::path> own_cgroup_folder();

}  // namespace shell_core::process
