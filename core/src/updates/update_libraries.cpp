/*
 * Loads the module beside the executable once and passes the updater's calls on through its
 * function table. Each forwarding function first gets the table from update_libraries(), and a
 * failed load comes back in the form its return type allows: an error, false or no value. Callers
 * therefore need no loading step of their own.
 */
#include "updates/update_libraries.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "updates/archive_unpacker.hpp"
#include "updates/base64_text.hpp"
#include "updates/https_address.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// Only from the executable's own folder, never from a search path, so the
// module is always the one installed with this program.
Result<const UpdateLibraries*> load() {
  // The link names the running executable itself, so the folder depends neither on the working
  // directory nor on how the program was started.
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{"cannot find this program's folder: " + error.message()};
  const auto module = executable.parent_path() / kUpdateLibrariesFile;
  // Never unloaded: the table's functions stay in use until the process ends.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, and a std::string must not be built from null, so the module's path
    // takes its place.
    const char* reason = dlerror();
    return Error{"the update component could not be loaded: " +
                 std::string(reason != nullptr ? reason : module.string())};
  }
  // A missing symbol leaves `table` null and so ends in the same error as a wrong version. The
  // version is compared before any function pointer is used, because a table of another version
  // may be laid out differently.
  auto entry = reinterpret_cast<UpdateLibrariesEntry>(dlsym(handle, kUpdateLibrariesEntry));
  const UpdateLibraries* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr || table->version != kUpdateLibrariesVersion) {
    return Error{"the update component " + module.string() + " does not belong to this program"};
  }
  return table;
}

}  // namespace

Result<const UpdateLibraries*> update_libraries() {
  static std::once_flag once;
  static Result<const UpdateLibraries*> loaded = Error{"not loaded"};
  // Threads that arrive during the first load wait for it to finish. load() returns its failure as
  // a value, so call_once counts the attempt as done and a failed load is not tried again.
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

// The updater's entry points, answered by the module.

Result<HttpsAnswer> fetch(const std::string& url, const HttpsOptions& options,
                          std::size_t max_body_bytes) {
  const auto libraries = update_libraries();
  if (!libraries) return libraries.error();
  return libraries.value()->fetch(url, options, max_body_bytes);
}

Result<void> download_to_file(const std::string& url, const std::filesystem::path& file,
                              const HttpsOptions& options, const ChunkCallback& on_chunk,
                              const DownloadBounds& bounds) {
  const auto libraries = update_libraries();
  if (!libraries) return libraries.error();
  return libraries.value()->download_to_file(url, file, options, on_chunk, bounds);
}

bool is_https_address(std::string_view address) {
  const auto libraries = update_libraries();
  // Without the module no address counts as HTTPS, so a failed load leads to refusal, not
  // acceptance.
  return libraries && libraries.value()->is_https_address(address);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto libraries = update_libraries();
  // The return type has no room for the load error, so it becomes a plain "no value".
  if (!libraries) return std::nullopt;
  return libraries.value()->decode_base64(text);
}

Result<void> unpack_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& destination) {
  const auto libraries = update_libraries();
  if (!libraries) return libraries.error();
  return libraries.value()->unpack_archive(archive, destination);
}

}  // namespace shell_core::updates
