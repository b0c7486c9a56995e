// Replacing a file's whole content so that a reader sees either the old or
// the new content, never a mixture or an empty file (see os/files.hpp).
#pragma once

#include "os/files.hpp"

namespace shell_core::util {
using os::replace_file;
}
