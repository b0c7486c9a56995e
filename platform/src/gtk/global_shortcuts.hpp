// System-wide key grabs (X11) that reach the application whichever window has
// the focus. Loop thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell_platform/platform.hpp"

namespace shell_platform::gtk {

class GlobalShortcuts {
 public:
  using Listener = std::function<void(const Shortcut&, KeyState)>;

  explicit GlobalShortcuts(Listener listener) : listener_(std::move(listener)) {}
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  Result<void> add(const Shortcut& shortcut);
  Result<void> remove(const Shortcut& shortcut);

 private:
  static void on_key(const char* accelerator, void* self);

  Listener listener_;
  bool initialised_ = false;
  std::map<std::string, Shortcut> bound_;  // by accelerator name
};

}  // namespace shell_platform::gtk
