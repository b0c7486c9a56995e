// Room on disk for an update: a bound on the download, and the free space an
// update must leave for the shop's own data. The installed folder, the
// update's staging beside it and the admin's data folder (where the Shop
// server keeps its database) are usually on one disk.
#pragma once

#include <cstdint>
#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

// The largest update download accepted: releases are tens of megabytes, so
// only a misconfigured or hostile server sends this much.
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{1} << 30;

// Free space left on the disk after the download and its unpacking, for the
// shop's database to go on growing.
inline constexpr std::uint64_t kKeptFreeBytes = std::uint64_t{1} << 30;

// The bytes that the files below `folder` take on disk, links not followed:
// about what the next version needs to be unpacked. What cannot be read
// counts as nothing.
std::uint64_t disk_usage(const std::filesystem::path& folder);

// Fails unless the file system of `folder` has room for `download_bytes` and
// `unpacked_bytes` with `keep_free_bytes` still free afterwards.
shell_platform::Result<void> check_free_space(const std::filesystem::path& folder,
                                              std::uint64_t download_bytes,
                                              std::uint64_t unpacked_bytes,
                                              std::uint64_t keep_free_bytes);

}  // namespace shell_core::updates
