/*
 * Runs tables of server answers through read_update_answer and a few address templates through
 * fill_endpoint. Each manifest row pairs a status code and a body with an Expected, and one loop
 * turns that into assertions: an error text means the read must fail, an empty version means no
 * update, and anything else must be an offer. Every row is read against installed version 2.0.0
 * and the same platform, so its outcome depends only on its status and body.
 */
#include "updates/update_manifest.hpp"

#include <gtest/gtest.h>

#include "updates/endpoint.hpp"

namespace shell_core::updates {
namespace {

// Selects the entry in a manifest's `platforms` object. The row for an absent platform repeats
// this text in its error message, so the two must change together.
constexpr std::string_view kPlatform = "linux-x86_64";

// Holds one of three outcomes, told apart by which strings are empty. The url counts only when a
// version is offered. The views point at string literals, so nothing here owns memory.
struct Expected {
  std::string_view offered_version;  // empty: no update
  std::string_view url;
  std::string_view error;  // non-empty: the read fails with this text
};

constexpr Expected no_update() {
  return {"", "", ""};
}
constexpr Expected offers(std::string_view version, std::string_view url) {
  return {version, url, ""};
}
// Leaves the version empty as well, just as no_update() does, so the loop has to look at the error
// first or a failing row would be checked as "no update".
constexpr Expected fails(std::string_view error) {
  return {"", "", error};
}

TEST(UpdateManifest, DecidesFromStatusAndBody) {
  struct Case {
    std::string_view name;
    long status;
    std::string_view body;
    Expected expected;
  };
  // The status decides first: 204 is no update even when the body is not JSON, 500, 404 and 302
  // fail, and 203 is read like 200. Versions compare by semantic-version order, so 2.0.0-rc.1
  // ranks below the installed 2.0.0 and 2.0.0+7 ranks equal to it; neither is offered. An entry
  // under `platforms` must be complete in itself: a top-level signature does not stand in for a
  // missing one.
  const Case cases[] = {
      {"no content", 204, "", no_update()},
      {"no content with a body", 204, "not even json", no_update()},
      {"server error", 500, "{}",
       fails("update endpoint did not respond with a successful status code")},
      {"not found", 404, "",
       fails("update endpoint did not respond with a successful status code")},
      {"redirect that was not followed", 302, "",
       fails("update endpoint did not respond with a successful status code")},
      {"platform entry", 200,
       R"({"version":"2.1.0","notes":"n","pub_date":"2024-01-01T00:00:00Z","platforms":{
           "windows-x86_64":{"url":"https://u.example/w.zip","signature":"c2ln"},
           "linux-x86_64":{"url":"https://u.example/l.tar.gz","signature":"c2ln"}}})",
       offers("2.1.0", "https://u.example/l.tar.gz")},
      {"top-level download", 200,
       R"({"version":"3.0.0-rc.1","url":"https://u.example/a.tar.gz","signature":"c2ln"})",
       offers("3.0.0-rc.1", "https://u.example/a.tar.gz")},
      {"other success status", 203,
       R"({"version":"2.0.1","url":"https://u.example/a.tar.gz","signature":"c2ln"})",
       offers("2.0.1", "https://u.example/a.tar.gz")},
      {"equal version", 200, R"({"version":"2.0.0","url":"https://u/a","signature":"c2ln"})",
       no_update()},
      {"lower version", 200, R"({"version":"1.9.9","url":"https://u/a","signature":"c2ln"})",
       no_update()},
      {"pre-release of the installed version", 200,
       R"({"version":"2.0.0-rc.1","url":"https://u/a","signature":"c2ln"})", no_update()},
      {"only build metadata differs", 200,
       R"({"version":"2.0.0+7","url":"https://u/a","signature":"c2ln"})", no_update()},
      {"missing url", 200, R"({"version":"2.1.0","signature":"c2ln"})",
       fails("the `url` field was not set on the updater response")},
      {"missing signature", 200, R"({"version":"2.1.0","url":"https://u/a"})",
       fails("the `signature` field was not set on the updater response")},
      {"missing signature in the platform entry", 200,
       R"({"version":"2.1.0","signature":"c2ln","platforms":{"linux-x86_64":{"url":"https://u/a"}}})",
       fails("the `signature` field was not set on the updater response")},
      {"url is not text", 200, R"({"version":"2.1.0","url":7,"signature":"c2ln"})",
       fails("the `url` field was not set on the updater response")},
      {"no entry for this platform", 200,
       R"({"version":"2.1.0","platforms":{"linux-aarch64":{"url":"https://u/a","signature":"c2ln"}}})",
       fails(
           "the platform `linux-x86_64` was not found on the updater response `platforms` object")},
      {"platforms is not an object", 200, R"({"version":"2.1.0","platforms":[]})",
       fails("the `platforms` field of the updater response is not an object")},
      {"plain http download", 200,
       R"({"version":"2.1.0","url":"http://u.example/a","signature":"c2ln"})",
       fails("the update's download address is not an HTTPS address: http://u.example/a")},
      {"file download", 200, R"({"version":"2.1.0","url":"file:///etc/passwd","signature":"c2ln"})",
       fails("the update's download address is not an HTTPS address: file:///etc/passwd")},
      {"relative download", 200, R"({"version":"2.1.0","url":"/a.tar.gz","signature":"c2ln"})",
       fails("the update's download address is not an HTTPS address: /a.tar.gz")},
      {"upper-case scheme", 200,
       R"({"version":"2.1.0","url":"HTTPS://u.example/a","signature":"c2ln"})",
       offers("2.1.0", "HTTPS://u.example/a")},
      {"missing version", 200, R"({"url":"https://u/a","signature":"c2ln"})",
       fails("the `version` field was not set on the updater response")},
      {"version is a number", 200, R"({"version":2,"url":"https://u/a","signature":"c2ln"})",
       fails("the `version` field was not set on the updater response")},
      {"version is not semantic", 200,
       R"({"version":"v2.1","url":"https://u/a","signature":"c2ln"})",
       fails("the update manifest's version \"v2.1\" is not a semantic version")},
      {"not json", 200, "<html>", fails("the update manifest is not valid JSON")},
      {"empty body", 200, "", fails("the update manifest is not valid JSON")},
      {"json array", 200, "[]", fails("the update manifest is not a JSON object")},
  };
  for (const auto& c : cases) {
    // Several rows expect the same error text, so the row's name is what tells them apart in a
    // failure message.
    SCOPED_TRACE(c.name);
    // The version rows are built around 2.0.0: 2.0.1 is offered, 2.0.0 and 1.9.9 are not.
    const auto answer = read_update_answer(c.status, c.body, "2.0.0", kPlatform);
    if (!c.expected.error.empty()) {
      // Stops the test here because the next line reads the error, which only a failed answer has.
      // The remaining rows do not run after such a stop.
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message, c.expected.error);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    if (c.expected.offered_version.empty()) {
      EXPECT_TRUE(std::holds_alternative<NoUpdate>(answer.value()));
      continue;
    }
    // std::get throws when the variant holds the other alternative, so this is asserted before the
    // offer is taken out.
    ASSERT_TRUE(std::holds_alternative<OfferedUpdate>(answer.value()));
    const auto& update = std::get<OfferedUpdate>(answer.value());
    EXPECT_EQ(update.version, c.expected.offered_version);
    EXPECT_EQ(update.url, c.expected.url);
    // Each row that ends in an offer carries this same signature, which is why Expected has no
    // field for it.
    EXPECT_EQ(update.signature, "c2ln");
  }
}

TEST(UpdateEndpoint, FillsEveryPlaceholder) {
  // The four values all differ, so filling two placeholders the wrong way round would change the
  // result.
  const EndpointValues values{
      .product = "client", .target = "linux", .arch = "x86_64", .current_version = "2.0.0"};
  EXPECT_EQ(fill_endpoint("https://updates.orlo.app/shop/{{product}}/{{target}}/{{arch}}/"
                          "{{current_version}}",
                          values),
            "https://updates.orlo.app/shop/client/linux/x86_64/2.0.0");
  // Placeholders in the query are filled too, and the second {{arch}} shows that a repeated name
  // is replaced at each place.
  EXPECT_EQ(
      fill_endpoint("https://h/{{target}}-{{arch}}?v={{current_version}}&again={{arch}}", values),
      "https://h/linux-x86_64?v=2.0.0&again=x86_64");
  // An unknown name and an opening "{{" without its closing braces are left in the text as they
  // stand, not dropped or reported.
  EXPECT_EQ(fill_endpoint("https://h/{{unknown}}/{{target", values),
            "https://h/{{unknown}}/{{target");
  EXPECT_EQ(platform_key("linux", "x86_64"), "linux-x86_64");
}

}  // namespace
}  // namespace shell_core::updates
