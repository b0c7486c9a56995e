/*
 * Unlinks one path and drops the result, so callers simply carry on.
 */
#include "downloads/discard_file.hpp"

#include <unistd.h>

namespace shell_core::downloads {

void discard_file(const std::filesystem::path& file) {
  ::unlink(file.c_str());
}

}  // namespace shell_core::downloads
