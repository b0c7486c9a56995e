/*
 * Turns each shortcut into an accelerator name and grabs that key through the keybinder library.
 * The name ties the parts together: add binds it and files the shortcut under it in bound_, a key
 * press looks it up there to find what to tell the listener, and remove and the destructor unbind
 * by it.
 */
#include "global_shortcuts.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>

namespace shell_platform::gtk {
namespace {

std::string accelerator_name(const Shortcut& shortcut) {
  if (shortcut.modifiers == 0) return shortcut.key;
  const guint key = gdk_keyval_from_name(shortcut.key.c_str());
  char* name = gtk_accelerator_name(key, static_cast<GdkModifierType>(shortcut.modifiers));
  std::string result = name != nullptr ? name : shortcut.key;
  g_free(name);
  return result;
}

}  // namespace

GlobalShortcuts::~GlobalShortcuts() {
  for (const auto& [accelerator, shortcut] : bound_) {
    keybinder_unbind(accelerator.c_str(), &GlobalShortcuts::on_key);
  }
}

Result<void> GlobalShortcuts::add(const Shortcut& shortcut) {
  if (!initialised_) {
    keybinder_init();
    initialised_ = true;
  }
  const std::string accelerator = accelerator_name(shortcut);
  // A second bind would attach on_key twice and report one press two times, so a shortcut already
  // held just succeeds.
  if (bound_.contains(accelerator)) return success();
  if (!keybinder_bind(accelerator.c_str(), &GlobalShortcuts::on_key, this)) {
    return Error{"could not register the shortcut " + accelerator};
  }
  // Filed only once the grab has worked, so a failed add can be tried again.
  bound_.emplace(accelerator, shortcut);
  return success();
}

Result<void> GlobalShortcuts::remove(const Shortcut& shortcut) {
  const std::string accelerator = accelerator_name(shortcut);
  if (bound_.erase(accelerator) == 0) return success();
  keybinder_unbind(accelerator.c_str(), &GlobalShortcuts::on_key);
  return success();
}

void GlobalShortcuts::on_key(const char* accelerator, void* data) {
  auto* self = static_cast<GlobalShortcuts*>(data);
  auto found = self->bound_.find(accelerator);
  if (found == self->bound_.end() || !self->listener_) return;
  self->listener_(found->second, KeyState::pressed);
}

}  // namespace shell_platform::gtk
