// Flat menu bars built from one menu model.
//
// A menu may be shown by several windows at once (the application menu); each
// window gets its own widgets, and an item's state changes reach all of them.
// The model's state is kept on the loop thread; a check item's mark only ever
// shows that state, never a click's own toggle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loop_dispatcher.hpp"
#include "shell_platform/platform.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;

namespace shell_platform::gtk {

// Told the id of every item a person chooses, on the loop thread.
using MenuChoiceListener = std::function<void(const std::string& item_id)>;

class NativeMenuItem final : public MenuItem, public std::enable_shared_from_this<NativeMenuItem> {
 public:
  NativeMenuItem(MenuItemSpec spec, std::shared_ptr<LoopDispatcher> loop,
                 std::shared_ptr<const MenuChoiceListener> listener);

  const std::string& id() const override { return id_; }
  void set_enabled(bool enabled) override;
  void set_checked(bool checked) override;

  // Loop thread only.
  GtkWidget* build_widget();

 private:
  static void on_activate(GtkWidget* widget, void* data);
  static void on_destroy(GtkWidget* widget, void* data);
  void apply_state();

  const std::string id_;
  std::shared_ptr<LoopDispatcher> loop_;
  std::shared_ptr<const MenuChoiceListener> listener_;
  // Loop thread only, after construction.
  MenuItemSpec state_;
  std::vector<GtkWidget*> widgets_;
  bool applying_state_ = false;
};

class NativeMenu final : public Menu {
 public:
  NativeMenu(const std::vector<MenuItemSpec>& items, const std::shared_ptr<LoopDispatcher>& loop,
             const std::shared_ptr<const MenuChoiceListener>& listener);

  std::shared_ptr<MenuItem> item(std::string_view id) const override;

  // A new menu bar showing every item. Loop thread only.
  GtkWidget* build_bar() const;

 private:
  std::vector<std::shared_ptr<NativeMenuItem>> items_;
};

// Keys for the menu bar, for the window's own key handler ahead of the bar's
// and the page's. The desktop's menu bar key (F10) opens the bar at its
// first item that can be chosen, also when the first items are disabled (a
// bar by itself then opens at nothing). While the bar is open every key goes
// to it first, so arrow keys, Enter and Escape work the bar and not the page
// that has the focus. True when the key was taken.
bool take_menu_bar_key(GtkWidget* bar, GdkEventKey& event);

}  // namespace shell_platform::gtk
