/*
 * Builds small application folders on disk, packs them, and records what a folder holds so that
 * two can be compared. A test writes a folder, may change its program's machine, packs or
 * publishes it, and compares snapshots after an install. The version goes into several of the
 * files, so folders of different versions give different snapshots. Waiting for the started marker
 * then shows that a program really ran.
 */
#include "app_folders.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tools.hpp"
#include "updates/update_libraries.hpp"

namespace orlo_test::updates {

void write_app_folder(const std::filesystem::path& folder, std::string_view executable_name,
                      std::string_view version, const std::filesystem::path& started_marker) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "server");
  fs::create_directories(folder / "ui");
  fs::create_directories(folder / "media");
  const auto program = folder / executable_name;
  fs::copy_file(ORLO_UPDATE_TEST_PROGRAM, program, fs::copy_options::overwrite_existing);
  // A fixed mode keeps the snapshot independent of how the test program was built.
  fs::permissions(program, fs::perms(0755));
  // The update libraries module, beside the program as a build places it.
  const auto libraries = std::string(shell_core::updates::kUpdateLibrariesFile);
  fs::copy_file(fs::path(ORLO_UPDATE_TEST_PROGRAM).parent_path() / libraries, folder / libraries,
                fs::copy_options::overwrite_existing);
  // The version is on the first line and the marker's path on the second.
  write_file(folder / "started-by.txt",
             std::string(version) + "\n" + started_marker.string() + "\n");
  // Throws if the link already exists, so a folder can be written only once. The target need not
  // exist, since the link is never followed here.
  fs::create_symlink("/usr/bin/node", folder / "node");
  write_file(folder / "server" / "main.js", "// server " + std::string(version) + "\n");
  write_file(folder / "ui" / "index.html", "<p>" + std::string(version) + "</p>\n");
  write_file(folder / "media" / "logo.txt", "logo\n");
}

void set_elf_machine(const std::filesystem::path& program, std::uint16_t machine) {
  // e_machine follows the 16 bytes of e_ident and the 2 of e_type; this
  // machine's programs are little-endian.
  std::fstream file(program, std::ios::binary | std::ios::in | std::ios::out);
  // Opening for both reading and writing keeps the rest of the file, so only bytes 18 and 19
  // change.
  file.seekp(18);
  // Low byte first: 183 is written as b7 00.
  const char bytes[] = {static_cast<char>(machine & 0xff), static_cast<char>(machine >> 8)};
  file.write(bytes, sizeof bytes);
}

void pack_folder(const std::filesystem::path& folder, const std::filesystem::path& archive) {
  // Packing "." from inside the folder gives entries such as "./server/main.js", without the
  // folder's own name in front.
  run_tool_or_throw({"tar", "-czf", archive.string(), "-C", folder.string(), "."});
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  // A missing folder gives the same empty result as an empty one.
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Relative names let folders in different places compare equal.
    const auto name = entry.path().lexically_relative(folder).string();
    struct stat info {};
    // lstat describes a link itself, where stat would describe its target.
    lstat(entry.path().c_str(), &info);
    // The mask drops the file type bits. The mode is printed in decimal, so 0755 reads as 493.
    const auto mode = " mode " + std::to_string(info.st_mode & 07777);
    // Links are tested first because is_directory follows them and would record a link to a folder
    // as a folder.
    if (entry.is_symlink()) {
      entries[name] = "link -> " + fs::read_symlink(entry.path()).string() + mode;
    } else if (entry.is_directory()) {
      entries[name] = "folder" + mode;
    } else {
      entries[name] = read_file(entry.path()) + mode;
    }
  }
  return entries;
}

bool wait_for_file(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    // On failure file_size returns the largest possible value, which is above 0, so the error code
    // has to be checked as well. A file that exists but is still empty keeps the wait going.
    if (std::filesystem::file_size(file, ignored) > 0 && !ignored) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace orlo_test::updates
