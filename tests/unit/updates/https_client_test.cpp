// The updater's HTTPS client against a real HTTPS server on loopback.
#include "updates/https_client.hpp"

#include <gtest/gtest.h>

#include "support/https_fixture.hpp"
#include "support/tools.hpp"

namespace shell_core::updates {
namespace {

using orlo_test::updates::HttpsTestServer;
using orlo_test::updates::read_file;
using orlo_test::updates::ScratchDir;
using orlo_test::updates::TestCertificates;
using orlo_test::updates::write_file;

// Sends real requests through fetch and download_to_file to an HTTPS server on loopback, then
// checks the result, the error text and the file left on disk. The fixture builds its members in
// order: a scratch folder, two certificate sets inside it, and a server that uses the first set.
// options_ trusts the first set's authority, so a request made with it gets past certificate
// checking and the test can look at something else. A test installs its routes with set_routes
// before it asks for them. The second set supplies an authority that did not sign the server's
// certificate.
class HttpsClient : public ::testing::Test {
 protected:
  // The comma expression creates the folder "other" before its path reaches TestCertificates,
  // because an initializer list leaves no other place for that step. Keeping the second set in its
  // own folder stops it from sharing file names with the first.
  HttpsClient()
      : certificates_(scratch_.path()),
        other_certificates_((std::filesystem::create_directory(scratch_.path() / "other"),
                             scratch_.path() / "other")),
        server_(scratch_.path(), certificates_) {
    options_.certificate_authority = certificates_.authority;
  }

  // Stays the first member: the ones below are built from its path, and members are destroyed in
  // reverse order, so the server is gone before the folder is.
  ScratchDir scratch_;
  TestCertificates certificates_;
  TestCertificates other_certificates_;
  HttpsTestServer server_;
  HttpsOptions options_;
};

TEST_F(HttpsClient, VerifiesTheCertificateAndTheHostName) {
  server_.set_routes({{"/m", {{"status", 200}, {"body", "hello"}}}});
  const auto port_part = server_.url("").substr(std::string("https://127.0.0.1").size());
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<std::filesystem::path> authority;
    bool answers;
  };
  // The cases differ from the first in one thing at a time. The last keeps the right authority and
  // changes the host alone, so its refusal can come from nothing but the name check.
  const Case cases[] = {
      {"the test authority", server_.url("/m"), certificates_.authority, true},
      {"the system's authorities only", server_.url("/m"), std::nullopt, false},
      {"another authority", server_.url("/m"), other_certificates_.authority, false},
      {"a host name the certificate does not name", "https://localhost" + port_part + "/m",
       certificates_.authority, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsOptions options;
    options.certificate_authority = c.authority;
    const auto answer = fetch(c.url, options, 1024);
    // error() is read only when there is no answer, since the message is built even if the
    // expectation holds.
    EXPECT_EQ(answer.ok(), c.answers) << (answer ? "" : answer.error().message);
    if (answer) {
      EXPECT_EQ(answer.value().body, "hello");
    }
  }
}

TEST_F(HttpsClient, SpeaksOnlyHttpsAndFollowsOnlyHttpsRedirects) {
  server_.set_routes({
      {"/answer", {{"status", 200}, {"body", "{}"}}},
      {"/to-https", {{"status", 302}, {"location", server_.url("/answer")}}},
      {"/to-http", {{"status", 302}, {"location", "http://127.0.0.1:1/answer"}}},
      {"/empty", {{"status", 204}}},
      {"/error", {{"status", 503}, {"body", "down"}}},
  });
  EXPECT_EQ(fetch(server_.url("/to-https"), options_, 1024).value().body, "{}");
  // An HTTP status is not a failure for fetch: 204 and 503 both come back as values, and judging
  // them is left to the caller. download_to_file differs, as the 404 case further down shows.
  EXPECT_EQ(fetch(server_.url("/empty"), options_, 1024).value().status, 204);
  EXPECT_EQ(fetch(server_.url("/error"), options_, 1024).value().status, 503);

  // The first address is HTTPS and is accepted, so the failure arises in following the redirect to
  // plain HTTP.
  const auto redirected = fetch(server_.url("/to-http"), options_, 1024);
  ASSERT_FALSE(redirected.ok());

  const auto plain = fetch("http://127.0.0.1:1/answer", options_, 1024);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message, "not an HTTPS address: http://127.0.0.1:1/answer");
  const auto plain_download =
      download_to_file("http://127.0.0.1:1/a", scratch_.path() / "a", options_, {});
  ASSERT_FALSE(plain_download.ok());
  EXPECT_EQ(plain_download.error().message, "not an HTTPS address: http://127.0.0.1:1/a");
  // The address is refused before the target is opened, so not even an empty file appears.
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "a"));
}

TEST_F(HttpsClient, RefusesAnAnswerLargerThanAllowed) {
  server_.set_routes({{"/big", {{"status", 200}, {"body", std::string(5000, 'x')}}}});
  // 5000 bytes against a limit of 4096: the caller gets an error, not a body cut to the limit.
  const auto answer = fetch(server_.url("/big"), options_, 4096);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message,
            "the answer from " + server_.url("/big") + " is larger than 4096 bytes");
}

TEST_F(HttpsClient, StreamsADownloadIntoAFileChunkByChunk) {
  std::string payload;
  // Builds "0,1,2,..." until it holds at least 300000 bytes. The numbers keep changing, so a lost,
  // repeated or swapped chunk would show up when the file is compared.
  for (int i = 0; payload.size() < 300000; ++i) payload += std::to_string(i) + ",";
  const auto source = scratch_.path() / "payload";
  write_file(source, payload);
  // The same file is served twice, once with its length announced and once chunked, where the
  // client cannot know the total in advance.
  server_.set_routes({
      {"/announced", {{"status", 200}, {"file", source.string()}}},
      {"/unannounced", {{"status", 200}, {"file", source.string()}, {"chunked", true}}},
      {"/missing", {{"status", 404}, {"body", "not here"}}},
  });

  struct Case {
    std::string_view path;
    std::optional<std::uint64_t> total;
  };
  for (const Case c : {Case{"/announced", payload.size()}, Case{"/unannounced", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    // Both rounds write to the same path, so the second also shows that an existing file is
    // replaced and not appended to.
    const auto file = scratch_.path() / "download";
    std::uint64_t received = 0;
    int chunks = 0;
    const auto downloaded =
        download_to_file(server_.url(c.path), file, options_,
                         [&](std::uint64_t length, std::optional<std::uint64_t> total) {
                           // length is the size of this piece, not a running total, so a caller
                           // that shows progress has to add the pieces up.
                           received += length;
                           ++chunks;
                           EXPECT_EQ(total, c.total);
                         });
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
    EXPECT_EQ(received, payload.size());
    // More than one call shows that the body arrives in pieces instead of being handed over whole.
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(read_file(file), payload);
  }

  const auto file = scratch_.path() / "missing";
  bool called = false;
  const auto missing =
      download_to_file(server_.url("/missing"), file, options_,
                       [&](std::uint64_t, std::optional<std::uint64_t>) { called = true; });
  // With a 404 the download fails, the progress callback stays silent and the target reads back
  // empty: the error page's text must not end up in the file.
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("404"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(file), "");
}

// A download out of bounds stops before it can fill the disk: an announced
// length or a free-space check refuses it before any of its body is
// written, and a body that runs past the limit is cut off there.
TEST_F(HttpsClient, RefusesADownloadOutOfItsBounds) {
  // The figures 100000 and 99999 in the error texts below follow from this size.
  const std::string payload(100000, 'u');
  const auto source = scratch_.path() / "payload";
  write_file(source, payload);
  server_.set_routes({
      {"/announced", {{"status", 200}, {"file", source.string()}}},
      {"/unannounced", {{"status", 200}, {"file", source.string()}, {"chunked", true}}},
  });
  struct Case {
    std::string_view name;
    std::string path;
    std::uint64_t max_bytes;
    bool room;
    std::string_view error;  // empty: downloaded whole
    // What the accept hook should be given. It is compared only if the hook ran, so its value has
    // no effect in the case refused by the announced length.
    std::optional<std::uint64_t> asked_with;
  };
  // The limit is inclusive: 100000 bytes pass with a limit of 100000 and fail with 99999. An
  // announced length is refused from the header, while a chunked body has to be counted as it
  // arrives, hence the two different texts.
  const Case cases[] = {
      {"exactly the limit", "/announced", payload.size(), true, "", payload.size()},
      {"announced past the limit", "/announced", payload.size() - 1, true,
       "the download announces 100000 bytes, more than the 99999 allowed", std::nullopt},
      {"not announced, past the limit", "/unannounced", payload.size() - 1, true,
       "the download sent more than the 99999 bytes allowed", std::nullopt},
      {"not announced, within the limit", "/unannounced", payload.size(), true, "", std::nullopt},
      {"no room for it", "/announced", payload.size(), false, "no room", payload.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = scratch_.path() / "download";
    std::uint64_t received = 0;
    int asked = 0;
    std::optional<std::uint64_t> asked_with;
    DownloadBounds bounds;
    bounds.max_bytes = c.max_bytes;
    // Stands in for the free-space check. An error returned here stops the download, and its text
    // reaches the caller unchanged.
    bounds.accept = [&](std::optional<std::uint64_t> announced) -> shell_platform::Result<void> {
      ++asked;
      asked_with = announced;
      if (!c.room) return shell_platform::Error{"no room"};
      return {};
    };
    const auto downloaded = download_to_file(
        server_.url(c.path), file, options_,
        [&](std::uint64_t length, std::optional<std::uint64_t>) { received += length; }, bounds);
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
      EXPECT_EQ(read_file(file), payload);
    } else {
      ASSERT_FALSE(downloaded.ok());
      EXPECT_EQ(downloaded.error().message, c.error);
      EXPECT_LE(received, c.max_bytes);
      // After a refusal the file holds exactly the bytes that were reported, which is zero if the
      // download was refused up front. file_size throws on a missing file, so the target has to
      // exist even then.
      EXPECT_EQ(std::filesystem::file_size(file), received);
    }
    // Asked once, before the first byte, unless the announced length
    // already refused the download.
    EXPECT_EQ(asked, c.error.starts_with("the download announces") ? 0 : 1);
    if (asked == 1) {
      EXPECT_EQ(asked_with, c.asked_with);
    }
    if (!c.room) {
      EXPECT_EQ(received, 0u);
    }
  }
}

}  // namespace
}  // namespace shell_core::updates
