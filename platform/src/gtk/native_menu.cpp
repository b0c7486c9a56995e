#include "native_menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace shell_platform::gtk {
namespace {

// A menu bar takes a release that comes soon after the press that selected
// an item as a request to keep a submenu open, so an ordinary click would
// only highlight the item. These items have no submenu: a release on the item
// that was pressed chooses it, however quick or slow, and a release anywhere
// else on the bar leaves the bar idle again.
gboolean act_on_release(GtkWidget* bar, GdkEventButton* event, gpointer) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkWidget* under = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
  if (under != bar && (under == nullptr || !gtk_widget_is_ancestor(under, bar))) return FALSE;
  GtkWidget* item = under;
  while (item != bar && !GTK_IS_MENU_ITEM(item)) item = gtk_widget_get_parent(item);
  auto* shell = GTK_MENU_SHELL(bar);
  if (item != bar && item == gtk_menu_shell_get_selected_item(shell) &&
      gtk_widget_is_sensitive(item) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) == nullptr) {
    gtk_menu_shell_activate_item(shell, item, TRUE);
  } else {
    gtk_menu_shell_deactivate(shell);
  }
  return TRUE;
}

// The default theme draws a check mark from an SVG image, and the first item
// drawn checked would load an SVG renderer of some 6 MiB into the process for
// it. The toolkit ships the same mark as a PNG beside the SVG; the bar's check
// items take that one. Other themes keep their own marks.
void draw_check_mark_without_svg(GtkWidget* item) {
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  const bool default_theme =
      theme != nullptr && (g_str_equal(theme, "Adwaita") || g_str_equal(theme, "Adwaita-dark"));
  g_free(theme);
  if (!default_theme) return;
  static GtkCssProvider* const png_mark = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        provider,
        "check:checked { -gtk-icon-source: -gtk-recolor(url("
        "\"resource:///org/gtk/libgtk/theme/Adwaita/assets/check-symbolic.symbolic.png\")); }",
        -1, nullptr);
    return provider;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(item), GTK_STYLE_PROVIDER(png_mark),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

bool take_menu_bar_key(GtkWidget* bar, GdkEventKey& event) {
  if (bar == nullptr || !gtk_widget_is_visible(bar)) return false;
  auto* shell = GTK_MENU_SHELL(bar);
  if (gtk_menu_shell_get_selected_item(shell) != nullptr) {
    return gtk_widget_event(bar, reinterpret_cast<GdkEvent*>(&event)) != FALSE;
  }
  if (event.type != GDK_KEY_PRESS) return false;
  gchar* accel = nullptr;
  g_object_get(gtk_widget_get_settings(bar), "gtk-menu-bar-accel", &accel, nullptr);
  guint keyval = 0;
  GdkModifierType modifiers{};
  if (accel != nullptr) gtk_accelerator_parse(accel, &keyval, &modifiers);
  g_free(accel);
  const unsigned mask = static_cast<unsigned>(gtk_accelerator_get_default_mod_mask());
  if (keyval == 0 || event.keyval != keyval ||
      (event.state & mask) != (static_cast<unsigned>(modifiers) & mask))
    return false;
  gtk_menu_shell_select_first(shell, TRUE);
  return gtk_menu_shell_get_selected_item(shell) != nullptr;
}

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
    draw_check_mark_without_svg(widget);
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
  g_signal_connect(bar, "button-release-event", G_CALLBACK(&act_on_release), nullptr);
  return bar;
}

}  // namespace shell_platform::gtk
