// Self-contained application folders and update archives for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace orlo_test::updates {

// Writes an application folder: the program `executable_name` (a program of
// this machine that, when started, writes its version, its session id and
// its parent's process id to `started_marker`), a link named node, and
// server/, ui/ and media/ files that name the version.
void write_app_folder(const std::filesystem::path& folder, std::string_view executable_name,
                      std::string_view version, const std::filesystem::path& started_marker);

// Makes `program`'s ELF header name another machine, as a release built
// for that machine would (e_machine; EM_AARCH64 is 183).
inline constexpr std::uint16_t kElfMachineAarch64 = 183;
void set_elf_machine(const std::filesystem::path& program, std::uint16_t machine);

// Packs the contents of `folder` into a gzip-compressed tar file with tar.
void pack_folder(const std::filesystem::path& folder, const std::filesystem::path& archive);

// Every path below `folder` with what it is: file contents, "link -> target",
// or "folder", and the permission bits. Two equal snapshots mean nothing changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

// Waits (up to a generous limit) until `file` exists and is not empty.
bool wait_for_file(const std::filesystem::path& file);

}  // namespace orlo_test::updates
