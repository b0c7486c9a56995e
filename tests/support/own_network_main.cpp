// The main of the unit-test programs that start a server (a program that
// listens, even on loopback): the program runs in a network namespace of its
// own with only loopback up, as the shell tests do (tests/support/with-network),
// so nothing it starts can reach beyond this machine and a port it found free
// stays free for it. Names are looked up as the machine says, but no lookup
// can leave a namespace that has no interface but loopback.
//
// Where no such namespace can be made (it needs root), the program says so
// and exits with 77, which CTest counts as skipped: it never falls back to
// the machine's network. Listing the tests (as CTest's discovery does) needs
// no network and runs as it is; so does a program started inside a test
// network already (ORLO_TEST_NETWORK names it), such as a test's rerun of
// itself.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace {

constexpr int kSkipped = 77;

std::string own_network() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/ns/net", error).string();
}

// Brings the namespace's loopback up; answers the failure, or empty.
std::string bring_loopback_up() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (::ioctl(socket, SIOCGIFFLAGS, &request) != 0) {
    failure = std::string("reading the flags of lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(socket, SIOCSIFFLAGS, &request) != 0) {
      failure = std::string("bringing lo up: ") + std::strerror(errno);
    }
  }
  ::close(socket);
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* inside = std::getenv("ORLO_TEST_NETWORK");
  if (!GTEST_FLAG_GET(list_tests) && (inside == nullptr || own_network() != inside)) {
    // Before any thread starts: a namespace is entered by the calling thread
    // alone, and the threads and processes it starts afterwards share it.
    if (::unshare(CLONE_NEWNET) != 0) {
      std::cerr << argv[0] << ": skipped: this machine gives no network namespace of its own here"
                << " (unshare(CLONE_NEWNET): " << std::strerror(errno)
                << "), and a test that starts a server never runs on the machine's network\n";
      return kSkipped;
    }
    if (const auto failure = bring_loopback_up(); !failure.empty()) {
      std::cerr << argv[0] << ": in a network of its own: " << failure << "\n";
      return 1;
    }
    ::setenv("ORLO_TEST_NETWORK", own_network().c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
