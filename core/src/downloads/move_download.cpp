/*
 * Tries a direct rename first and falls back to copy, rename, delete. The fallback steps share one
 * error code, and each runs only when the step before it succeeded.
 */
#include "downloads/move_download.hpp"

#include <string>
#include <system_error>

#include "downloads/discard_file.hpp"

namespace shell_core::downloads {

using shell_platform::Error;
using shell_platform::Result;

namespace {

Error failure(std::string_view what, const std::filesystem::path& path,
              const std::error_code& error) {
  return Error{std::string(what) + " " + path.string() + ": " + error.message()};
}

}  // namespace

std::filesystem::path move_temporary_path(const std::filesystem::path& destination) {
  // "/tmp/" has no final component and gives "/tmp/download.partial".
  const std::filesystem::path name = destination.filename();
  const std::string temporary_name =
      (name.empty() ? std::string("download") : name.string()) + ".partial";
  return destination.parent_path() / temporary_name;
}

Result<MovedDownload> move_download(const std::filesystem::path& source,
                                    const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::rename(source, destination, error);
  // Whatever made the rename fail, the copy is tried next.
  if (!error) return MovedDownload{};

  const std::filesystem::path temporary = move_temporary_path(destination);
  // Overwriting lets a ".partial" file left by an interrupted copy be reused instead of blocking
  // this one.
  std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) {
    // Discarding does not touch `error`, so the message below still gives the copy's cause.
    discard_file(temporary);
    return failure("copying to", temporary, error);
  }

  std::filesystem::rename(temporary, destination, error);
  if (error) {
    discard_file(temporary);
    return failure("renaming to", destination, error);
  }

  // The file is saved whole; a source left behind costs only space.
  std::filesystem::remove(source, error);
  // Still a success: a failure answer would make the caller report a file that was in fact saved.
  if (error) return MovedDownload{failure("deleting", source, error).message};
  return MovedDownload{};
}

}  // namespace shell_core::downloads
