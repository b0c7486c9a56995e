#include "shell_platform/gtk_runtime.hpp"

#include <cstdio>

namespace shell_platform {

struct GtkRuntime::Impl {};

GtkRuntime::GtkRuntime() : impl_(std::make_unique<Impl>()) {}
GtkRuntime::~GtkRuntime() = default;

int GtkRuntime::run(AppHooks /*hooks*/) {
  std::fputs("the GTK runtime is not built yet\n", stderr);
  return 1;
}

}  // namespace shell_platform
