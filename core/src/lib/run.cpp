#include "lib/run.hpp"

#include "manifest/identity.hpp"

namespace shell_core {

int run(state::Role role, shell_platform::Runtime& runtime) {
  shell_platform::AppHooks hooks;
  hooks.identity = manifest::identity(role);
  return runtime.run(std::move(hooks));
}

}  // namespace shell_core
