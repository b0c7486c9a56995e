// The shell's own standard output and standard error, and the pipes it
// reads its server's output from.
#pragma once

#include <cstddef>
#include <string>

#include "os/native_handle.hpp"

namespace shell_core::os {

enum class ConsoleStream { standard_output, standard_error };

// Writes each line followed by a line feed to the shell's own stream.
// Best effort: false when the stream is closed, missing or full; a closed
// pipe never ends the shell.
bool write_console_lines(ConsoleStream stream, const std::string* lines, std::size_t count);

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
