/*
 * Unpacks a tar archive, under whatever compression filters libarchive supports, into a folder.
 * One libarchive handle reads the archive and another writes to disk. For each entry the header is
 * checked and its path moved below the destination before the writer sees it, then the data blocks
 * are copied across. The first failure ends the run with an Error, and entries written before it
 * stay on disk.
 */
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

#include "updates/libraries/module.hpp"

namespace shell_core::updates::libraries {
namespace {

using shell_platform::Error;
using shell_platform::Result;

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

// The entry's name below `destination`, or nothing when the name is absolute
// or has a ".." part.
std::optional<std::filesystem::path> contained_path(const std::string& name,
                                                    const std::filesystem::path& destination) {
  // Joined to the destination, an empty name would mean the destination folder itself.
  if (name.empty()) return std::nullopt;
  const std::filesystem::path relative(name);
  // Joining with `/` drops the left side when the right side is absolute, so "/etc/x" would
  // replace the destination.
  if (relative.is_absolute()) return std::nullopt;
  // The test goes by whole path parts: "a/../b" is refused, while a file named "a..b" passes.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return destination / relative;
}

// libarchive may have no text for a failure, and building a std::string from a null pointer is
// undefined behaviour.
std::string archive_error(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

}  // namespace

Result<void> unpack_archive(const std::filesystem::path& archive_path,
                            const std::filesystem::path& destination) {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return Error{"the archive library could not start"};
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_all(reader.get());
  // These checks apply to the full path handed to the writer, so a ".." in `destination` itself
  // makes every entry fail. The symlink option stops a later entry from being written through a
  // link that an earlier one made.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Error{"the update archive cannot be opened: " + archive_error(reader.get())};
  }

  archive_entry* entry = nullptr;
  std::size_t entries = 0;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return Error{"the update archive cannot be read: " + archive_error(reader.get())};
    }
    // A copy: the entry's own text goes when its path is replaced below.
    const char* entry_name = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which contained_path refuses.
    const std::string name = entry_name != nullptr ? entry_name : "";
    const auto target = contained_path(name, destination);
    if (!target) return Error{"the update archive holds an entry outside its folder: " + name};
    const auto type = archive_entry_filetype(entry);
    // A hard link names another entry of the archive, so its target needs the same check and
    // prefix as the entry's own path. Left as it is, it would be looked up from the process's
    // working directory.
    if (const char* link = archive_entry_hardlink(entry); link != nullptr) {
      const auto link_target = contained_path(link, destination);
      if (!link_target) {
        return Error{"the update archive holds a link outside its folder: " + name};
      }
      archive_entry_set_hardlink(entry, link_target->c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Error{"the update archive holds an entry that is not a file, folder or link: " + name};
    }
    archive_entry_set_pathname(entry, target->c_str());
    // Files belong to the user who installs them (owners are not restored),
    // so set-id bits are never carried over.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return Error{"cannot unpack " + name + ": " + archive_error(writer.get())};
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) {
          return Error{"the update archive cannot be read: " + archive_error(reader.get())};
        }
        // Passing the offset on keeps each block in its place when a sparse file has gaps between
        // blocks.
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return Error{"cannot unpack " + name + ": " + archive_error(writer.get())};
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return Error{"cannot unpack " + name + ": " + archive_error(writer.get())};
    }
    ++entries;
  }
  // Closing does work put off until the end, such as setting folder times that later entries would
  // disturb. The deleter ignores its result, so a failure shows up only through this explicit
  // call.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return Error{"cannot finish unpacking: " + archive_error(writer.get())};
  }
  if (entries == 0) return Error{"the update archive is empty"};
  return {};
}

}  // namespace shell_core::updates::libraries
