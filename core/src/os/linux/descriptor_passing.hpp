// Handing a file descriptor (a pidfd) to another process over a Unix socket.
#pragma once

#include <variant>

#include "util/unique_fd.hpp"

namespace shell_core::process {

// Sends `fd` as one message. False when it could not be sent (the other end
// has gone).
bool send_descriptor(int socket, int fd);

// The socket's other end has closed.
struct SocketEnded {};
// Nothing to read yet, or a message without a descriptor.
struct NothingReceived {};

// Receives one message without waiting; the descriptor arrives
// close-on-exec.
std::variant<util::UniqueFd, NothingReceived, SocketEnded> receive_descriptor(int socket);

}  // namespace shell_core::process
