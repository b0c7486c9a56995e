/*
 * Checks which answers chosen_local_path turns into a local path. Absolute paths are taken as they
 * are, file addresses with no host or with localhost are percent-decoded, and other schemes, other
 * hosts, relative paths and empty text give no value.
 */
#include "downloads/chosen_path.hpp"

#include <gtest/gtest.h>

namespace shell_core::downloads {
namespace {

TEST(ChosenLocalPath, TakesPathsAndLocalFileAddressesOnly) {
  struct Case {
    std::string_view answer;
    std::optional<std::filesystem::path> expected;
  };
  // A colon inside an absolute path does not make it an address. %C3%A4 decodes to the two UTF-8
  // bytes of ä.
  const Case cases[] = {
      {"/home/shop/exports/a_b_.csv", "/home/shop/exports/a_b_.csv"},
      {"/home/shop/odd:name.csv", "/home/shop/odd:name.csv"},
      {"file:///home/shop/my%20export.csv", "/home/shop/my export.csv"},
      {"file:///home/shop/M%C3%A4rz.csv", "/home/shop/März.csv"},
      {"file://localhost/home/shop/a.csv", "/home/shop/a.csv"},
      {"file://fileserver/share/a.csv", std::nullopt},
      {"file:///home/shop/a%2Fb.csv", std::nullopt},  // an escaped slash is no file name
      {"https://example.com/a.csv", std::nullopt},
      {"smb://fileserver/share/a.csv", std::nullopt},
      {"exports/a.csv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chosen_local_path(c.answer), c.expected) << "answer: " << c.answer;
  }
}

}  // namespace
}  // namespace shell_core::downloads
