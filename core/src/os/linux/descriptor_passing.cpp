/*
 * Passes an open descriptor between processes as SCM_RIGHTS control data on a socket, one per
 * message. Both directions build the same Message, whose header points at its own byte and control
 * buffer; the sender fills the control part, the receiver lets the kernel fill it.
 */
#include "os/linux/descriptor_passing.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace shell_core::process {
namespace {

// One byte, with room for one descriptor beside it.
struct Message {
  char byte = 'd';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};

  Message() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  // A copied header would still point at the byte and control buffer of the object it was copied
  // from.
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

}  // namespace

bool send_descriptor(int socket, int fd) {
  Message message;
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  for (;;) {
    // With the other end gone this fails with EPIPE instead of raising SIGPIPE.
    if (::sendmsg(socket, &message.header, MSG_NOSIGNAL) == 1) return true;
    if (errno != EINTR) return false;
  }
}

std::variant<util::UniqueFd, NothingReceived, SocketEnded> receive_descriptor(int socket) {
  Message message;
  const ssize_t got = ::recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  // send_descriptor puts one data byte in its message, so zero bytes are taken as the end of the
  // connection.
  if (got == 0) return SocketEnded{};
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return NothingReceived{};
    return SocketEnded{};
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header != nullptr;
       header = CMSG_NXTHDR(&message.header, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return util::UniqueFd(fd);
  }
  return NothingReceived{};
}

}  // namespace shell_core::process
