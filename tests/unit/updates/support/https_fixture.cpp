/*
 * Makes throwaway certificates with openssl and runs a node HTTPS server that uses them. The
 * certificates come first, since the server is started with their paths. The test and the server
 * then share two files: one for the routes, which the test replaces, and one for the requests,
 * which it reads back. The server reports its port on standard output and lives until its standard
 * input closes, so the fixture holds that pipe open for its whole life.
 */
#include "https_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tools.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawn so that node inherits
// the test's environment.
extern char** environ;

namespace orlo_test::updates {

// The initializers only name the files; the three openssl runs create them, and the last needs the
// output of the first two.
TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : authority(folder / "ca.crt"),
      server_key(folder / "server.key"),
      server_certificate(folder / "server.crt") {
  const auto ca_key = folder / "ca.key";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  // Makes the self-signed authority. -nodes leaves its key unencrypted, so no run stops to ask for
  // a password, and two days of validity outlast a test.
  run_tool_or_throw({"openssl",
                     "req",
                     "-x509",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:prime256v1",
                     "-nodes",
                     "-keyout",
                     ca_key.string(),
                     "-out",
                     authority.string(),
                     "-days",
                     "2",
                     "-subj",
                     "/CN=Orlo Update Test CA",
                     "-addext",
                     "basicConstraints=critical,CA:TRUE",
                     "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"});
  // Makes the server's key and a signing request, not yet a certificate.
  run_tool_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", server_key.string(), "-out", request.string(), "-subj",
                     "/CN=127.0.0.1"});
  // Only the address is named: a request by host name must fail verification.
  write_file(extensions,
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n");
  // The extensions come from the file given here, because by default this command does not carry
  // any over from the request.
  run_tool_or_throw({"openssl", "x509", "-req", "-in", request.string(), "-CA", authority.string(),
                     "-CAkey", ca_key.string(), "-CAcreateserial", "-out",
                     server_certificate.string(), "-days", "2", "-extfile", extensions.string()});
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder,
                                 const TestCertificates& certificates)
    : routes_file_(folder / "routes.json"), requests_log_(folder / "requests.log") {
  // Both files exist before node starts, so the server has a valid, empty route table and
  // requests() has a log to open.
  set_routes(nlohmann::json::object());
  write_file(requests_log_, "");

  int input[2];
  int output[2];
  // Close-on-exec keeps these descriptors out of other child processes. A stray copy of the
  // input's write end would hold the server's input open after the destructor closes this one.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made on 0 and 1 lose the close-on-exec flag, so they are the pipe ends the server
  // keeps.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string script = ORLO_UPDATE_SERVER_SCRIPT;
  const std::vector<std::string> argv{"node",
                                      script,
                                      certificates.server_key.string(),
                                      certificates.server_certificate.string(),
                                      routes_file_.string(),
                                      requests_log_.string()};
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn
  // returns. The list has to end in a null pointer.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Looks node up in PATH and returns an error number directly, without setting errno.
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it held the output's write end, the read below
  // would never see end of file if the server died early.
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    // The destructor does not run when the constructor throws, so the remaining ends are closed by
    // hand.
    close(input[1]);
    close(output[0]);
    throw std::runtime_error("cannot start node");
  }
  pid_ = pid;
  stdin_fd_ = input[1];

  // The port line, with a generous limit for a loaded machine.
  std::string line;
  pollfd ready{output[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until a line feed. The 30 seconds apply to
  // each wait, not to the whole loop; a timeout, an error or end of file leaves it early.
  while (line.find('\n') == std::string::npos && poll(&ready, 1, 30000) > 0) {
    char buffer[64];
    const auto count = read(output[0], buffer, sizeof buffer);
    if (count <= 0) break;
    line.append(buffer, static_cast<std::size_t>(count));
  }
  close(output[0]);
  // atoi stops at the line feed and gives 0 for text without digits, so "43127\n" becomes 43127
  // and an empty line fails the check below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the HTTPS test server did not start");
}

HttpsTestServer::~HttpsTestServer() {
  // Closing has to come before the wait, which would otherwise block on a server still waiting for
  // input. The wait also collects the process, so no zombie is left.
  close(stdin_fd_);  // the server ends when its input closes
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string HttpsTestServer::url(std::string_view path) const {
  // Uses the numeric address because it is the only name in the certificate. The path needs its
  // own leading slash.
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpsTestServer::set_routes(const nlohmann::json& routes) {
  // Written aside and renamed, so the server never reads half a file.
  const auto part = routes_file_.string() + ".part";
  // The part file lies beside the real one, so the rename stays within one file system and
  // replaces the old routes in a single step.
  write_file(part, routes.dump());
  std::filesystem::rename(part, routes_file_);
}

// Reads the log afresh on each call, one path per line. A log that cannot be opened gives an empty
// list.
std::vector<std::string> HttpsTestServer::requests() const {
  std::vector<std::string> paths;
  std::ifstream log(requests_log_);
  for (std::string line; std::getline(log, line);) paths.push_back(line);
  return paths;
}

}  // namespace orlo_test::updates
