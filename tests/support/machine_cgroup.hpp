// What the machine itself says about cgroups, for tests that must know
// which containment the shell is to use without asking the shell.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "process_helpers.hpp"

namespace orlo_test {

// Whether the machine as it is lets this process make a cgroup for its
// servers, read from the machine itself: a cgroup2 file system is mounted,
// a folder can be made in this process's own cgroup there, and that folder
// has cgroup.kill. A process this one starts shares its cgroup.
inline bool machine_allows_a_server_cgroup() {
  std::string mount_point;
  std::string mount_root;
  std::istringstream mounts(orlo_test::read_file("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    const auto dash = line.find(" - cgroup2 ");
    if (dash == std::string::npos) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, device;
    fields >> id >> parent >> device >> mount_root >> mount_point;
    break;
  }
  std::string own;
  std::istringstream cgroups(orlo_test::read_file("/proc/self/cgroup"));
  for (std::string line; std::getline(cgroups, line);) {
    if (line.starts_with("0::")) own = line.substr(3);
  }
  // Paths with characters mountinfo escapes are not met here.
  if (mount_point.empty() || own.empty() || !own.starts_with(mount_root)) return false;
  if (mount_root != "/") own.erase(0, mount_root.size());
  const std::filesystem::path trial =
      std::filesystem::path(mount_point + own) / ("orlo-test-" + std::to_string(::getpid()));
  if (::mkdir(trial.c_str(), 0755) != 0) return false;
  const bool killable = ::access((trial / "cgroup.kill").c_str(), W_OK) == 0 &&
                        ::access((trial / "cgroup.procs").c_str(), W_OK) == 0;
  ::rmdir(trial.c_str());
  return killable;
}

}  // namespace orlo_test
