// The GTK 3 + WebKitGTK implementation of the platform layer. This header
// names no GTK type, so the entry programs include it without pulling GTK in.
#pragma once

#include <memory>

#include "shell_platform/platform.hpp"

namespace shell_platform {

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime();
  ~GtkRuntime() override;
  GtkRuntime(const GtkRuntime&) = delete;
  GtkRuntime& operator=(const GtkRuntime&) = delete;

  int run(AppHooks hooks) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell_platform
