/*
 * Checks the script text that identity_init_script() builds from a version and a role. The version
 * goes into a double-quoted JavaScript string as it is, so a version with a character that would
 * need escaping gives no script at all.
 */
#include "manifest/identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell_core::manifest {
namespace {

using state::Role;

TEST(IdentityScript, PublishesVersionAndRoleCharacterForCharacter) {
  EXPECT_EQ(identity_init_script("2.0.0", Role::client),
            R"(window.__ORLO_SHELL__ = Object.freeze({ version: "2.0.0", role: "client" });)");
  EXPECT_EQ(identity_init_script("2.0.0", Role::admin),
            R"(window.__ORLO_SHELL__ = Object.freeze({ version: "2.0.0", role: "admin" });)");
  EXPECT_EQ(identity_init_script("2.0.0", Role::tv),
            R"(window.__ORLO_SHELL__ = Object.freeze({ version: "2.0.0", role: "tv" });)");
}

TEST(IdentityScript, AVersionThatWouldNeedEscapingGivesNoScript) {
  struct Case {
    const char* what;
    std::string version;
    bool scripted;
  };
  // The cases around U+0080 are UTF-8: C2 80 to C2 9F are control characters and refused, while C2
  // A0 shares their first byte and is accepted. The NUL case passes its length, 4, because a
  // string made from the literal alone would end at "2.0".
  const Case cases[] = {
      {"plain", "2.0.0", true},
      {"pre-release with letters and signs", "2.1.0-beta.1+build 7 ~'`$/<>", true},
      {"empty", "", true},
      {"non-ASCII letters", "2.0.0-\xC3\xA9t\xC3\xA9", true},
      {"U+00A0, just past the C1 block", "2.0\xC2\xA0", true},
      {"U+2028 line separator", "2.0\xE2\x80\xA8", true},
      {"emoji", "2.0 \xF0\x9F\x8F\xAA", true},
      {"double quote", "2.0\"", false},
      {"backslash", "2.0\\", false},
      {"NUL", std::string("2.0\0", 4), false},
      {"line feed", "2.0\n", false},
      {"tab", "\t2.0", false},
      {"U+001F", "2.0\x1F", false},
      {"DEL", "2.0\x7F", false},
      {"U+0080", "2.0\xC2\x80", false},
      {"U+0085 next line", "\xC2\x85", false},
      {"U+009F", "2.0\xC2\x9F-x", false},
  };
  for (const auto& c : cases) {
    const auto script = identity_init_script(c.version, Role::client);
    EXPECT_EQ(script.has_value(), c.scripted) << c.what;
    // A script missing against expectation has already failed the check above; the guard keeps the
    // empty optional from being dereferenced.
    if (script) {
      EXPECT_EQ(*script, "window.__ORLO_SHELL__ = Object.freeze({ version: \"" + c.version +
                             "\", role: \"client\" });")
          << c.what;
    }
  }
}

}  // namespace
}  // namespace shell_core::manifest
