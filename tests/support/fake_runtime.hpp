// A test double of the platform's Runtime: keeps the hooks the core hands
// over, so a test can call them against a FakeApplication as the event loop
// would.
#pragma once

#include "shell_platform/platform.hpp"

namespace orlo_test {

class FakeRuntime final : public shell_platform::Runtime {
 public:
  int run(shell_platform::AppHooks given) override {
    hooks = std::move(given);
    ++runs;
    return exit_status;
  }

  shell_platform::AppHooks hooks;
  int runs = 0;
  int exit_status = 0;
};

}  // namespace orlo_test
