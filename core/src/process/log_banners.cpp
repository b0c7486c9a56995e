/*
 * Formats the supervisor's banner lines from a time, a program path and, for a failed start, an
 * error text; neither banner carries a line feed.
 */
#include "process/log_banners.hpp"

#include "os/files.hpp"
#include "process/utc_time.hpp"
#include "util/utf8.hpp"

namespace shell_core::process {
namespace {

// A path's text need not be UTF-8; the log is.
std::string display_text(const std::filesystem::path& path) {
  return util::decode_utf8_lossy(os::path_text(path));
}

}  // namespace

std::string spawn_banner(std::uint64_t now_seconds, const std::filesystem::path& program) {
  return "--- spawn " + format_utc(now_seconds) + " program=" + display_text(program) + " ---";
}

std::string spawn_failure_banner(std::uint64_t now_seconds, const std::filesystem::path& program,
                                 std::string_view error) {
  // The error text is copied in undecoded, unlike the path, so the caller has to pass UTF-8.
  return "--- spawn FAILED " + format_utc(now_seconds) + " program=" + display_text(program) +
         " error=" + std::string(error) + " ---";
}

}  // namespace shell_core::process
