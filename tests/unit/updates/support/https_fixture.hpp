// A real HTTPS server on loopback for the updater's tests, with a certificate
// authority made for the test by openssl and trusted only by the updater
// under test (the system's trust store never learns of it).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orlo_test::updates {

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& folder);
  std::filesystem::path authority;  // the CA certificate the client trusts
  std::filesystem::path server_key;
  std::filesystem::path server_certificate;
};

class HttpsTestServer {
 public:
  // Starts the server in `folder` with a certificate signed by `certificates`.
  HttpsTestServer(const std::filesystem::path& folder, const TestCertificates& certificates);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

  // Replaces every route (see update-server.mjs for a route's members).
  void set_routes(const nlohmann::json& routes);

  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path routes_file_;
  std::filesystem::path requests_log_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace orlo_test::updates
