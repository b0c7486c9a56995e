// Reading a whole file into memory (see os/files.hpp).
#pragma once

#include "os/files.hpp"

namespace shell_core::util {
using os::read_whole_file;
}
