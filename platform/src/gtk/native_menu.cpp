#include "native_menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace shell_platform::gtk {

NativeMenuItem::NativeMenuItem(MenuItemSpec spec, std::shared_ptr<LoopDispatcher> loop,
                               std::shared_ptr<const MenuChoiceListener> listener)
    : id_(spec.id),
      loop_(std::move(loop)),
      listener_(std::move(listener)),
      state_(std::move(spec)) {}

void NativeMenuItem::set_enabled(bool enabled) {
  loop_->run_or_post([self = shared_from_this(), enabled] {
    self->state_.enabled = enabled;
    self->apply_state();
  });
}

void NativeMenuItem::set_checked(bool checked) {
  loop_->run_or_post([self = shared_from_this(), checked] {
    self->state_.checked = checked;
    self->apply_state();
  });
}

void NativeMenuItem::apply_state() {
  // Setting a check item's mark emits "activate" again: not a choice.
  const bool was_applying = std::exchange(applying_state_, true);
  for (GtkWidget* widget : widgets_) {
    gtk_widget_set_sensitive(widget, state_.enabled);
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), state_.checked);
    }
  }
  applying_state_ = was_applying;
}

GtkWidget* NativeMenuItem::build_widget() {
  GtkWidget* widget = state_.kind == MenuItemKind::check
                          ? gtk_check_menu_item_new_with_label(state_.label.c_str())
                          : gtk_menu_item_new_with_label(state_.label.c_str());
  gtk_widget_set_sensitive(widget, state_.enabled);
  if (state_.kind == MenuItemKind::check) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), state_.checked);
  }
  widgets_.push_back(widget);
  g_signal_connect(widget, "activate", G_CALLBACK(&NativeMenuItem::on_activate), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(&NativeMenuItem::on_destroy), this);
  // The widget keeps its item alive.
  g_object_set_data_full(
      G_OBJECT(widget), "orlo-menu-item", new std::shared_ptr<NativeMenuItem>(shared_from_this()),
      [](gpointer item) { delete static_cast<std::shared_ptr<NativeMenuItem>*>(item); });
  gtk_widget_show(widget);
  return widget;
}

void NativeMenuItem::on_activate(GtkWidget*, void* data) {
  auto* self = static_cast<NativeMenuItem*>(data);
  if (self->applying_state_) return;
  // The click toggled the mark by itself; it shows the model's state only.
  self->apply_state();
  if (*self->listener_) (*self->listener_)(self->id_);
}

void NativeMenuItem::on_destroy(GtkWidget* widget, void* data) {
  auto* self = static_cast<NativeMenuItem*>(data);
  std::erase(self->widgets_, widget);
}

NativeMenu::NativeMenu(const std::vector<MenuItemSpec>& items,
                       const std::shared_ptr<LoopDispatcher>& loop,
                       const std::shared_ptr<const MenuChoiceListener>& listener) {
  for (const auto& spec : items)
    items_.push_back(std::make_shared<NativeMenuItem>(spec, loop, listener));
}

std::shared_ptr<MenuItem> NativeMenu::item(std::string_view id) const {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [id](const auto& item) { return item->id() == id; });
  return found != items_.end() ? *found : nullptr;
}

GtkWidget* NativeMenu::build_bar() const {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : items_) gtk_menu_shell_append(GTK_MENU_SHELL(bar), item->build_widget());
  return bar;
}

}  // namespace shell_platform::gtk
