/*
 * Matches key events against the registered shortcuts and tells a listener of presses and
 * releases. A press must match key and modifiers; its hardware key code then goes into held_, and
 * the release is recognised by that code. Key values are lowered both in add and in take, so Shift
 * or Caps Lock does not change which key is meant.
 */
#include "window_shortcuts.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace shell_platform::gtk {
namespace {

unsigned keyval_of(const std::string& name) {
  return gdk_keyval_to_lower(gdk_keyval_from_name(name.c_str()));
}

}  // namespace

Result<void> WindowShortcuts::add(const Shortcut& shortcut) {
  const unsigned keyval = keyval_of(shortcut.key);
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) {
    return Error{"no key is named " + shortcut.key};
  }
  const bool known = std::any_of(bound_.begin(), bound_.end(), [&](const Binding& binding) {
    return binding.shortcut == shortcut;
  });
  // Adding a known shortcut again succeeds without a second entry.
  if (!known) bound_.push_back(Binding{keyval, shortcut.modifiers, shortcut});
  return success();
}

Result<void> WindowShortcuts::remove(const Shortcut& shortcut) {
  std::erase_if(bound_, [&](const Binding& binding) { return binding.shortcut == shortcut; });
  return success();
}

bool WindowShortcuts::take(const GdkEventKey& event) {
  if (event.type == GDK_KEY_RELEASE) {
    if (held_.erase(event.hardware_keycode) == 0) return false;
    // Compared by key alone: a modifier may be let go first, so the release of Ctrl+F11 can arrive
    // with no modifiers set.
    auto found = std::find_if(bound_.begin(), bound_.end(), [&](const Binding& binding) {
      return binding.keyval == gdk_keyval_to_lower(event.keyval);
    });
    if (found != bound_.end() && listener_) {
      const Shortcut shortcut = found->shortcut;
      listener_(shortcut, KeyState::released);
    }
    return true;
  }
  // Lock keys such as Num Lock are no modifiers of a shortcut.
  const unsigned modifiers =
      event.state & static_cast<unsigned>(gtk_accelerator_get_default_mod_mask());
  const unsigned keyval = gdk_keyval_to_lower(event.keyval);
  auto found = std::find_if(bound_.begin(), bound_.end(), [&](const Binding& binding) {
    return binding.keyval == keyval && binding.modifiers == modifiers;
  });
  if (found == bound_.end()) return false;
  held_.insert(event.hardware_keycode);
  // The listener may change the bindings: it gets its own copy.
  const Shortcut shortcut = found->shortcut;
  if (listener_) listener_(shortcut, KeyState::pressed);
  return true;
}

}  // namespace shell_platform::gtk
