/*
 * Checks the translation between configuration text and ShellConfig in memory, without touching a
 * file. One table feeds texts to parse_config_text and expects either a value or a rejection, a
 * second compares the output of format_config_text byte for byte, and a last test sends values
 * through both. The exact comparisons matter beside the round trip, which would still pass if
 * writer and reader shared the same mistake.
 */
#include "config/config_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell_core::config {
namespace {

using namespace std::string_literals;

constexpr auto dev = LaunchMode::dev;
constexpr auto bundled = LaunchMode::bundled;
// A rejected text differs from one that sets nothing: "{}" parses to ShellConfig{}, while ""
// parses to no value at all.
const std::optional<ShellConfig> rejected = std::nullopt;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not search unnamed
// namespaces. That is why the unnamed namespace is closed before it and opened again after it;
// inside, failures would not use this form.
void PrintTo(const ShellConfig& config, std::ostream* out) {
  *out << "{serverUrl: " << (config.serverUrl ? "\"" + *config.serverUrl + "\"" : "null")
       << ", serverLaunch: " << (config.serverLaunch ? name(*config.serverLaunch) : "null") << "}";
}

namespace {

// An empty pair of braces for either argument means null. An empty string does not: with("", {})
// holds an address that is set and has no characters.
ShellConfig with(std::optional<std::string> url, std::optional<LaunchMode> launch) {
  return ShellConfig{std::move(url), launch};
}

TEST(ConfigText, ReadsOnlyWhatTheRulesAllow) {
  struct Case {
    const char* what;
    // A std::string keeps its length, so the rows with a NUL byte carry it and what follows. They
    // need the s suffix, since a plain literal would be cut at the NUL and test just "{}".
    std::string text;
    std::optional<ShellConfig> expected;
  };
  // Strictness applies to the two known keys at the top level and to the syntax and encoding of
  // the whole text. Unknown keys may repeat and hold any JSON value, even 1000 nested arrays, and
  // a nested "serverUrl" counts neither as the address nor as a duplicate: {"serverUrl": "a", "x":
  // {"serverUrl": "b", "serverUrl": "c"}} gives "a". The array form takes exactly two elements,
  // the address first and the launch mode second.
  const Case cases[] = {
      // Objects
      {"both keys", R"({"serverUrl": "http://10.0.0.5:4200", "serverLaunch": "dev"})",
       with("http://10.0.0.5:4200", dev)},
      {"bundled", R"({"serverUrl": null, "serverLaunch": "bundled"})", with({}, bundled)},
      {"both null", R"({"serverUrl": null, "serverLaunch": null})", ShellConfig{}},
      {"empty object", "{}", ShellConfig{}},
      {"missing key is null", R"({"serverUrl": "http://a"})", with("http://a", {})},
      {"keys in the other order", R"({"serverLaunch": "dev", "serverUrl": "u"})", with("u", dev)},
      {"the written form", "{\n  \"serverUrl\": \"http://a\",\n  \"serverLaunch\": null\n}",
       with("http://a", {})},
      {"escapes decoded", R"({"serverUrl": "a\"b\\c\u00e9\n"})", with("a\"b\\c\xC3\xA9\n", {})},
      {"UTF-8 text", "{\"serverUrl\": \"http://k\xC3\xA4se.example\"}",
       with("http://k\xC3\xA4se.example", {})},
      {"empty address", R"({"serverUrl": ""})", with("", {})},
      // Whitespace and what surrounds the value
      {"space tab LF CR around", " \t\r\n{\"serverUrl\":\"u\"} \t\r\n", with("u", {})},
      {"byte-order mark", "\xEF\xBB\xBF{\"serverUrl\": \"u\"}", rejected},
      {"form feed", "\f{}", rejected},
      {"vertical tab", "{}\v", rejected},
      {"no-break space", "\xC2\xA0{}", rejected},
      {"trailing text", "{} x", rejected},
      {"two values", "{}{}", rejected},
      {"trailing NUL", "{}\0"s, rejected},
      {"NUL then text", "{}\0 x"s, rejected},
      {"comment", "{} // note", rejected},
      {"empty file", "", rejected},
      {"only whitespace", " \n", rejected},
      {"truncated", R"({"serverUrl": "u")", rejected},
      {"trailing comma", R"({"serverUrl": "u",})", rejected},
      // Not an object
      {"string", R"("http://a")", rejected},
      {"null", "null", rejected},
      {"number", "1", rejected},
      // The two-element array form
      {"array", R"(["http://a", "bundled"])", with("http://a", bundled)},
      {"array of nulls", "[null, null]", ShellConfig{}},
      {"array too short", R"(["http://a"])", rejected},
      {"empty array", "[]", rejected},
      {"array too long", R"(["http://a", null, null])", rejected},
      {"array with wrong launch", R"(["http://a", "Dev"])", rejected},
      {"array with nested value", R"([{"serverUrl": "a"}, null])", rejected},
      // Wrong values for the two keys
      {"address a number", R"({"serverUrl": 42})", rejected},
      {"address a boolean", R"({"serverUrl": true})", rejected},
      {"address an object", R"({"serverUrl": {}})", rejected},
      {"address an array", R"({"serverUrl": ["u"]})", rejected},
      {"launch with a capital", R"({"serverUrl": "http://a", "serverLaunch": "Dev"})", rejected},
      {"launch in capitals", R"({"serverLaunch": "BUNDLED"})", rejected},
      {"launch unknown", R"({"serverLaunch": "release"})", rejected},
      {"launch empty", R"({"serverLaunch": ""})", rejected},
      {"launch a number", R"({"serverLaunch": 1})", rejected},
      {"launch an array", R"({"serverLaunch": ["dev"]})", rejected},
      // Keys
      {"address twice", R"({"serverUrl": "a", "serverUrl": "b"})", rejected},
      {"address twice, both null", R"({"serverUrl": null, "serverUrl": null})", rejected},
      {"launch twice", R"({"serverLaunch": "dev", "serverLaunch": "dev"})", rejected},
      {"keys are case-sensitive", R"({"serverurl": 5, "ServerLaunch": [], "serverUrl": "u"})",
       with("u", {})},
      {"extra key", R"({"serverUrl": "u", "theme": "dark"})", with("u", {})},
      {"extra keys of every kind",
       R"({"a": 1, "b": -2.5e3, "c": true, "d": null, "e": [1, [2, {"x": []}]],
           "f": {"serverUrl": 5, "serverLaunch": "nope", "g": {"h": [null]}},
           "serverUrl": "u", "serverLaunch": "bundled"})",
       with("u", bundled)},
      {"extra key twice", R"({"x": 1, "x": 2, "serverUrl": "u"})", with("u", {})},
      {"same keys nested in an extra value",
       R"({"serverUrl": "a", "x": {"serverUrl": "b", "serverUrl": "c"}})", with("a", {})},
      {"deeply nested extra value",
       "{\"x\": " + std::string(1000, '[') + std::string(1000, ']') + ", \"serverUrl\": \"u\"}",
       with("u", {})},
      // Not UTF-8
      {"invalid byte in the address", "{\"serverUrl\": \"http://\xFF\"}", rejected},
      {"invalid byte in an extra value", "{\"x\": \"\xC3\", \"serverUrl\": \"u\"}", rejected},
      {"overlong encoding", "{\"serverUrl\": \"\xC0\xAF\"}", rejected},
      {"encoded surrogate", "{\"serverUrl\": \"\xED\xA0\x80\"}", rejected},
      {"beyond U+10FFFF", "{\"serverUrl\": \"\xF4\x90\x80\x80\"}", rejected},
      {"invalid byte outside strings", "{\xFF}", rejected},
      {"lone surrogate escape", R"({"serverUrl": "\ud800"})", rejected},
  };
  // The label is printed on failure because many texts differ by a single byte that would be hard
  // to spot, or to see at all.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_config_text(c.text), c.expected) << c.what;
  }
}

// Both keys are written even when null, in a fixed order, and no line feed follows the closing
// brace.
TEST(ConfigText, WritesFourLinesWithStandardEscaping) {
  struct Case {
    const char* what;
    ShellConfig config;
    std::string expected;
  };
  const Case cases[] = {
      {"default", ShellConfig{}, "{\n  \"serverUrl\": null,\n  \"serverLaunch\": null\n}"},
      {"address and dev", with("http://10.0.0.5:4200", dev),
       "{\n  \"serverUrl\": \"http://10.0.0.5:4200\",\n  \"serverLaunch\": \"dev\"\n}"},
      {"bundled only", with({}, bundled),
       "{\n  \"serverUrl\": null,\n  \"serverLaunch\": \"bundled\"\n}"},
      {"quote, backslash and control characters", with("a\"b\\c\n\t\x01\x1F", {}),
       "{\n  \"serverUrl\": \"a\\\"b\\\\c\\n\\t\\u0001\\u001f\",\n  \"serverLaunch\": null\n}"},
      {"other characters as UTF-8", with("http://k\xC3\xA4se/\x7F\xE2\x82\xAC", {}),
       "{\n  \"serverUrl\": \"http://k\xC3\xA4se/\x7F\xE2\x82\xAC\",\n  \"serverLaunch\": null\n}"},
  };
  // The comparison covers the spacing and the missing final line feed, which parsing the text back
  // would not reveal.
  for (const auto& c : cases) {
    EXPECT_EQ(format_config_text(c.config), c.expected) << c.what;
  }
}

// The values are chosen for what escaping could lose: an empty address that must not come back as
// null, every short escape JSON has for control characters, and UTF-8 sequences of two, three and
// four bytes.
TEST(ConfigText, WhatIsWrittenReadsBackUnchanged) {
  const ShellConfig configs[] = {
      {},
      with("http://192.168.1.20:4200", dev),
      with("", bundled),
      with("\"quoted\" \\ back\\slash \b\f\n\r\t \x01\x7F", {}),
      with("\xF0\x9F\x8F\xAA \xC3\xA9 \xE2\x80\xA8", bundled),
  };
  for (const auto& config : configs) {
    // The written text is shown on failure, which tells whether the writer or the reader went
    // wrong.
    EXPECT_EQ(parse_config_text(format_config_text(config)), config) << format_config_text(config);
  }
}

}  // namespace
}  // namespace shell_core::config
