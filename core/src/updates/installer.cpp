#include "updates/installer.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "updates/archive_unpacker.hpp"
#include "updates/executable_machine.hpp"
#include "updates/folder_swap.hpp"

namespace shell_core::updates {

using shell_platform::Error;
using shell_platform::Result;

namespace {

std::string staging_prefix(const std::filesystem::path& installed_folder) {
  return "." + installed_folder.filename().string() + ".update-";
}

// Folders left by an update that was cut off (the power went, the process was
// killed) are of no use to anyone.
void remove_abandoned_staging(const std::filesystem::path& installed_folder) {
  std::error_code ignored;
  const auto prefix = staging_prefix(installed_folder);
  for (const auto& entry :
       std::filesystem::directory_iterator(installed_folder.parent_path(), ignored)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

Result<UpdateStaging> UpdateStaging::create_beside(const std::filesystem::path& installed_folder) {
  if (installed_folder.filename().empty()) {
    return Error{"the installed application folder has no name: " + installed_folder.string()};
  }
  remove_abandoned_staging(installed_folder);
  std::string pattern =
      (installed_folder.parent_path() / (staging_prefix(installed_folder) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return Error{"cannot create a folder for the update beside " + installed_folder.string() +
                 ": " + std::strerror(errno)};
  }
  return UpdateStaging(pattern);
}

UpdateStaging::UpdateStaging(UpdateStaging&& other) noexcept : folder_(std::move(other.folder_)) {
  other.folder_.clear();
}

UpdateStaging::~UpdateStaging() {
  remove();
}

void UpdateStaging::remove() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

Result<std::filesystem::path> install_archive(UpdateStaging& staging,
                                              const std::filesystem::path& installed_folder,
                                              std::string_view executable_name,
                                              const std::function<void()>& before_swap,
                                              const DiskFlush& disk) {
  const auto unpacked = staging.unpacked_folder();
  std::error_code error;
  std::filesystem::create_directory(unpacked, error);
  if (error) return Error{"cannot create " + unpacked.string() + ": " + error.message()};
  std::filesystem::permissions(unpacked, std::filesystem::perms(0755),
                               std::filesystem::perm_options::replace, error);

  if (auto unpacked_ok = unpack_archive(staging.archive_file(), unpacked); !unpacked_ok) {
    return unpacked_ok.error();
  }

  // The new folder must hold the program that will be started: a regular,
  // executable file (not a link that could point anywhere).
  const auto executable = unpacked / executable_name;
  struct stat info {};
  if (lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Error{"the update archive has no " + std::string(executable_name) + " program"};
  }
  if ((info.st_mode & S_IXUSR) == 0) {
    return Error{"the update's " + std::string(executable_name) + " is not executable"};
  }
  if (auto runs = check_runs_on_this_machine(executable); !runs) return runs.error();

  // The new files reach the disk before the installed name may point at them.
  if (auto flushed = disk.flush_tree(unpacked); !flushed) return flushed.error();

  if (before_swap) before_swap();
  auto previous = swap_in_folder(unpacked, installed_folder);
  if (!previous) {
    std::error_code ignored;
    if (!std::filesystem::exists(installed_folder, ignored)) staging.keep();
    return previous;
  }

  // Both folders whose entries the swap changed; only then may the previous
  // folder go.
  auto swapped = disk.flush_entries(installed_folder.parent_path());
  if (swapped) swapped = disk.flush_entries(previous.value().parent_path());
  if (!swapped) {
    std::cerr << "orlo: the update is in place, but the disk did not confirm it ("
              << swapped.error().message << "); the previous version stays in "
              << previous.value().string() << '\n';
    staging.keep();
  }
  return previous;
}

}  // namespace shell_core::updates
