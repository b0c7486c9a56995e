// The shell's own standard output and standard error, and the pipes it
// reads its server's output from.
#pragma once

#include <cstddef>
#include <string_view>

#include "os/native_handle.hpp"

namespace shell_core::os {

enum class ConsoleStream { standard_output, standard_error };

enum class ConsoleKind {
  missing,      // closed or not there: nothing to write to
  never_waits,  // a file or the null device: a write never waits for a reader
  may_wait,     // a terminal, a pipe, a socket: a write may wait for its reader
};

// What the shell's stream is now.
ConsoleKind console_kind(ConsoleStream stream);

// Writes `text` to the shell's own stream. Best effort: false when the
// stream is closed, missing or full; a closed pipe never ends the shell.
bool write_console(ConsoleStream stream, std::string_view text);

// What one read from a pipe gave.
struct PipeRead {
  enum class Outcome { data, end_of_stream, error };
  Outcome outcome = Outcome::error;
  std::size_t bytes = 0;
};

// Reads what the pipe holds, waiting for at least one byte. The end of the
// stream comes when every holder of the write end has closed it.
PipeRead read_pipe(NativeHandle pipe, char* buffer, std::size_t capacity);

}  // namespace shell_core::os
