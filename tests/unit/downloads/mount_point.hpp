// Mounts made by a test where a file system failure has to be provoked: a
// small tmpfs, or a read-only view of a folder. They need the privilege to
// mount; the callers skip without it.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace orlo_test {

// A mount made by the test, undone when it goes out of scope.
class MountPoint {
 public:
  static std::unique_ptr<MountPoint> tmpfs(const std::filesystem::path& at,
                                           const std::string& options, std::string& error) {
    std::filesystem::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<MountPoint>(new MountPoint(at));
  }

  static std::unique_ptr<MountPoint> read_only_view(const std::filesystem::path& of,
                                                    const std::filesystem::path& at,
                                                    std::string& error) {
    std::filesystem::create_directories(at);
    if (::mount(of.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    auto mount_point = std::unique_ptr<MountPoint>(new MountPoint(at));
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    return mount_point;
  }

  ~MountPoint() { ::umount2(at_.c_str(), MNT_DETACH); }
  MountPoint(const MountPoint&) = delete;
  MountPoint& operator=(const MountPoint&) = delete;

 private:
  explicit MountPoint(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace orlo_test
