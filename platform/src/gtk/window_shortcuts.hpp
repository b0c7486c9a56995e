// Shortcut keys typed into any of the application's windows, taken ahead of
// the page. Each window hands its key events here first, so a registered key
// acts the same on X11 and on Wayland, where a client cannot grab keys from
// the whole desktop; other programs keep every key. Loop thread only.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "shell_platform/platform.hpp"

typedef struct _GdkEventKey GdkEventKey;

namespace shell_platform::gtk {

class WindowShortcuts {
 public:
  using Listener = std::function<void(const Shortcut&, KeyState)>;

  explicit WindowShortcuts(Listener listener) : listener_(std::move(listener)) {}
  WindowShortcuts(const WindowShortcuts&) = delete;
  WindowShortcuts& operator=(const WindowShortcuts&) = delete;

  // Fails for a key name that names no key.
  Result<void> add(const Shortcut& shortcut);
  Result<void> remove(const Shortcut& shortcut);

  // A key went down or up in one of the windows. True when it belongs to a
  // shortcut: the listener has been told and the page never sees the key.
  bool take(const GdkEventKey& event);

 private:
  struct Binding {
    unsigned keyval;
    unsigned modifiers;
    Shortcut shortcut;
  };

  Listener listener_;
  std::vector<Binding> bound_;
  // Keys whose press was taken: their release is taken too, even when the
  // shortcut has been removed in between.
  std::set<unsigned short> held_;
};

}  // namespace shell_platform::gtk
