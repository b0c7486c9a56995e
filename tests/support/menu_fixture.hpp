// A platform test double with the windows the menu handlers act on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_application.hpp"
#include "process_helpers.hpp"
#include "temp_dir.hpp"

namespace shell_core::menu {

inline constexpr auto kPatience = std::chrono::seconds(30);

class MenuFixture {
 public:
  explicit MenuFixture(shell_platform::AppIdentity identity = {"Orlo Admin", "app.orlo.admin",
                                                               "2.0.0", "orlo-admin"})
      : app(temp.path(), std::move(identity)) {}

  // A window as the shell would have it, without its creation in the log.
  void open(std::string_view label, std::string url = "orlo://app/index.html") {
    shell_platform::WindowOptions options;
    options.label = std::string(label);
    options.url = std::move(url);
    ASSERT_TRUE(app.create_window(options));
    skip_ = app.log().size();
  }

  // What happened since the last window was opened.
  std::vector<std::string> actions() const {
    const auto log = app.log();
    return {log.begin() + static_cast<std::ptrdiff_t>(std::min(skip_, log.size())), log.end()};
  }

  // Runs `operation` on a thread of its own and tells whether it returned
  // within the patience limit.
  template <class Operation>
  static bool returns(Operation operation, std::future<void>& done) {
    done = std::async(std::launch::async, std::move(operation));
    return done.wait_for(kPatience) == std::future_status::ready;
  }

  orlo_test::TempDir temp;
  orlo_test::FakeApplication app;

 private:
  std::size_t skip_ = 0;
};

}  // namespace shell_core::menu
