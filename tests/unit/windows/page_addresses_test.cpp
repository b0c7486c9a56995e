// The addresses the admin shell recognises, as tables: what a page may ask
// for in a new window, and what the main window may show.
#include "windows/page_addresses.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell_core::menu {
namespace {

// One row shape for all three tables. The address also serves as the failure message, so a wrong
// row can be found without a name.
struct Case {
  std::string address;
  bool expected;
};

TEST(PageAddresses, TvPagePathIsExactlyTvWithOrWithoutItsSlash) {
  // The path is compared whole and as written. Capitals differ, %2F is not turned into a slash,
  // and one trailing slash is accepted but not two. The query and fragment play no part.
  const Case cases[] = {
      {"http://127.0.0.1:4200/tv", true},
      {"http://127.0.0.1:4200/tv/", true},
      {"http://127.0.0.1:4200/tv?fullscreen=0", true},
      {"https://shop.example/tv#offers", true},
      {"orlo://app/tv", true},  // the scheme and host do not count
      {"http://127.0.0.1:4200/tvx", false},
      {"http://127.0.0.1:4200/TV", false},
      {"http://127.0.0.1:4200/tv/x", false},
      {"http://127.0.0.1:4200/tv//", false},
      {"http://127.0.0.1:4200/x/tv", false},
      {"http://127.0.0.1:4200/", false},
      {"http://127.0.0.1:4200/%2Ftv", false},
      {"/tv", false},  // not an absolute address
      {"", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tv_page(c.address), c.expected) << c.address;
}

TEST(PageAddresses, FullscreenRequestIsTheTvPageWithThePairFullscreenOne) {
  // One pair equal to fullscreen=1 is enough, wherever it stands and whatever the other pairs say.
  // The query is split at "&" and "=" first and decoded afterwards: full%73creen=%31 becomes
  // fullscreen=1, while x=1%26fullscreen=1 stays a single pair named x. The value must be exactly
  // "1", so "01" and "true" fail. A malformed escape such as %zz in another pair does not spoil
  // the match.
  const Case cases[] = {
      {"http://127.0.0.1:4200/tv?fullscreen=1", true},
      {"http://127.0.0.1:4200/tv/?fullscreen=1", true},
      {"http://127.0.0.1:4200/tv?x=1&fullscreen=1", true},
      {"http://127.0.0.1:4200/tv?fullscreen=0&fullscreen=1", true},
      {"http://127.0.0.1:4200/tv?fullscreen=1&fullscreen=0", true},
      {"http://127.0.0.1:4200/tv?x&fullscreen=1", true},  // a name without a value
      {"http://127.0.0.1:4200/tv?&&fullscreen=1", true},  // empty pairs
      {"http://127.0.0.1:4200/tv?a=%zz&fullscreen=1", true},
      {"http://127.0.0.1:4200/tv?full%73creen=%31", true},  // decoded before comparing
      {"http://10.0.0.9:8080/tv?fullscreen=1#top", true},
      {"orlo://app/tv?fullscreen=1", true},
      {"ftp://files/tv?fullscreen=1", true},
      {"http://127.0.0.1:4200/tv", false},
      {"http://127.0.0.1:4200/tv?fullscreen=0", false},
      {"http://127.0.0.1:4200/tv?fullscreen", false},
      {"http://127.0.0.1:4200/tv?fullscreen=", false},
      {"http://127.0.0.1:4200/tv?fullscreen=1+", false},  // "1 " once decoded
      {"http://127.0.0.1:4200/tv?fullscreen=01", false},
      {"http://127.0.0.1:4200/tv?fullscreen=true", false},
      {"http://127.0.0.1:4200/tv?Fullscreen=1", false},
      {"http://127.0.0.1:4200/tv?fullscreen%3D1", false},      // an encoded "=" is no separator
      {"http://127.0.0.1:4200/tv?x=1%26fullscreen=1", false},  // nor an encoded "&"
      {"http://127.0.0.1:4200/tv#fullscreen=1", false},
      {"http://127.0.0.1:4200/tvx?fullscreen=1", false},
      {"http://127.0.0.1:4200/TV?fullscreen=1", false},
      {"http://127.0.0.1:4200/admin/?fullscreen=1", false},
      {"/tv?fullscreen=1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_tv_fullscreen_request(c.address), c.expected) << c.address;
  }
}

TEST(PageAddresses, AdminPageIsTheAdminUiPastItsSignIn) {
  const Case cases[] = {
      {"http://127.0.0.1:4200/admin", true},
      {"http://127.0.0.1:4200/admin/", true},
      {"http://127.0.0.1:4200/admin/orders", true},
      {"http://127.0.0.1:4200/admin/loginx", true},
      {"http://127.0.0.1:4200/admin/logins/x", true},
      {"http://127.0.0.1:4200/admin/x/login", true},
      {"https://shop.example/admin/?tab=1#top", true},
      {"HTTP://127.0.0.1:4200/admin/", true},  // schemes are case-insensitive
      {"http://127.0.0.1:4200/admin/login", false},
      {"http://127.0.0.1:4200/admin/login/", false},
      {"http://127.0.0.1:4200/admin/login/x", false},
      {"http://127.0.0.1:4200/admin/login?next=/admin/", false},
      {"http://127.0.0.1:4200/adminx", false},
      {"http://127.0.0.1:4200/Admin/", false},
      {"http://127.0.0.1:4200/", false},
      {"http://127.0.0.1:4200/tv", false},
      {"http://127.0.0.1:4200/x/admin/", false},
      {"http://127.0.0.1:4200/admin%2Fx", false},
      {"orlo://app/admin/", false},
      {"orlo://app/index.html", false},
      {"file:///admin/", false},
      {"ftp://127.0.0.1/admin/", false},
      {"about:blank", false},
      {"", false},
      {"/admin/", false},
  };
  // An EXPECT lets the remaining addresses run after a mismatch, so one run reports every wrong
  // row.
  for (const auto& c : cases) EXPECT_EQ(is_admin_page(c.address), c.expected) << c.address;
}

}  // namespace
}  // namespace shell_core::menu
