#include "os/console.hpp"

#include <windows.h>

#include <algorithm>

#include "os/win32/line_writes.hpp"

namespace shell_core::os {

namespace {

HANDLE console_handle(ConsoleStream stream) {
  return ::GetStdHandle(stream == ConsoleStream::standard_output ? STD_OUTPUT_HANDLE
                                                                 : STD_ERROR_HANDLE);
}

}  // namespace

ConsoleKind console_kind(ConsoleStream stream) {
  // A program without a console has no such handle: nothing to echo to.
  const HANDLE console = console_handle(stream);
  if (console == nullptr || console == INVALID_HANDLE_VALUE) return ConsoleKind::missing;
  return ::GetFileType(console) == FILE_TYPE_DISK ? ConsoleKind::never_waits
                                                  : ConsoleKind::may_wait;
}

bool write_console(ConsoleStream stream, std::string_view text) {
  const HANDLE console = console_handle(stream);
  if (console == nullptr || console == INVALID_HANDLE_VALUE) return false;
  return win32::write_all(console, text);
}

PipeRead read_pipe(NativeHandle pipe, char* buffer, std::size_t capacity) {
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(pipe, buffer, chunk, &got, nullptr)) {
      if (got == 0) continue;  // a writer's empty write, not the end
      return {PipeRead::Outcome::data, got};
    }
    const DWORD error = ::GetLastError();
    // Every write end is closed: the end of the stream.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return {PipeRead::Outcome::end_of_stream, 0};
    }
    return {PipeRead::Outcome::error, 0};
  }
}

}  // namespace shell_core::os
