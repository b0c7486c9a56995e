// Installs a verified update archive: unpacked beside the installed
// application folder, then swapped in for it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

// A private folder beside the installed folder (on the same file system, so
// the swap is a rename) for the download and the unpacked application. It is
// removed with everything in it when the object goes.
class UpdateStaging {
 public:
  static shell_platform::Result<UpdateStaging> create_beside(
      const std::filesystem::path& installed_folder);

  UpdateStaging(UpdateStaging&& other) noexcept;
  UpdateStaging& operator=(UpdateStaging&&) = delete;
  UpdateStaging(const UpdateStaging&) = delete;
  UpdateStaging& operator=(const UpdateStaging&) = delete;
  ~UpdateStaging();

  // Removes the folder now rather than when the object goes.
  void remove();
  // Leaves the folder in place when the object goes: it holds the only copy
  // of the application.
  void keep() { folder_.clear(); }

  std::filesystem::path archive_file() const { return folder_ / "update-archive"; }
  std::filesystem::path unpacked_folder() const { return folder_ / "app"; }

 private:
  explicit UpdateStaging(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// Unpacks the verified archive into the staging folder, checks that it holds
// the application's executable, runs `before_swap` (when given) and swaps the
// new folder in for the installed one. Until the swap, nothing outside the
// staging folder changes. Returns where the previous application folder now
// is (inside the staging folder). Should a failed swap leave the old folder in
// the staging folder, the staging folder is kept.
shell_platform::Result<std::filesystem::path> install_archive(
    UpdateStaging& staging, const std::filesystem::path& installed_folder,
    std::string_view executable_name, const std::function<void()>& before_swap = {});

}  // namespace shell_core::updates
