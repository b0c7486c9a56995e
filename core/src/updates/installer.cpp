/*
 * Manages the staging folder of one update and installs from it. Creating the staging clears
 * leftovers first, then makes a uniquely named folder; the archive must be in it before the
 * install step unpacks and checks it. The stored path doubles as ownership: while it is set, the
 * destructor deletes the folder, and clearing it gives that up.
 */
#include "updates/installer.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "updates/archive_unpacker.hpp"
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
  // When the parent folder cannot be read, the iterator starts at its end and nothing is removed.
  for (const auto& entry :
       std::filesystem::directory_iterator(installed_folder.parent_path(), ignored)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

Result<UpdateStaging> UpdateStaging::create_beside(const std::filesystem::path& installed_folder) {
  // A path with a trailing slash, such as "/opt/app/", has an empty filename and would give
  // neither a usable prefix nor the right parent.
  if (installed_folder.filename().empty()) {
    return Error{"the installed application folder has no name: " + installed_folder.string()};
  }
  remove_abandoned_staging(installed_folder);
  // For "/opt/app" this is "/opt/.app.update-XXXXXX"; mkdtemp overwrites the X's in place, so the
  // string then holds the real name.
  std::string pattern =
      (installed_folder.parent_path() / (staging_prefix(installed_folder) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return Error{"cannot create a folder for the update beside " + installed_folder.string() +
                 ": " + std::strerror(errno)};
  }
  return UpdateStaging(pattern);
}

UpdateStaging::UpdateStaging(UpdateStaging&& other) noexcept : folder_(std::move(other.folder_)) {
  // A moved-from path need not be empty; without this, the old object's destructor could delete
  // the folder the new one owns.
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
                                              const std::function<void()>& before_swap) {
  const auto unpacked = staging.unpacked_folder();
  std::error_code error;
  std::filesystem::create_directory(unpacked, error);
  if (error) return Error{"cannot create " + unpacked.string() + ": " + error.message()};
  // The umask may have narrowed the mode at creation, and this folder becomes the installed one,
  // so its mode is set explicitly.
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

  // Called only after the checks passed, so a bad archive never triggers the hook.
  if (before_swap) before_swap();
  auto swapped = swap_in_folder(unpacked, installed_folder);
  std::error_code ignored;
  // If the undo failed too, the old application sits in staging as "app.previous", and the
  // destructor would delete it.
  if (!swapped && !std::filesystem::exists(installed_folder, ignored)) staging.keep();
  return swapped;
}

}  // namespace shell_core::updates
