/*
 * Turns the GTK application's visible top-level windows into a JSON array that tests can inspect.
 * For each such window it searches the widget tree for a menu bar and describes the bar's direct
 * children, pairing their state with a box in root-window coordinates. Everything is read live
 * from GTK on each call and no state is kept between calls.
 */
#include "widget_probe.hpp"

#include <gtk/gtk.h>

namespace {

using nlohmann::json;

// Depth-first search that stops at the first match, so a window with several bars yields the
// earliest one. Returns null when the subtree has none.
GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_menu_bar(GTK_WIDGET(child->data));
  }
  // The list belongs to the caller but the widgets in it do not, so just the list is freed.
  g_list_free(children);
  return found;
}

json screen_box(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
  int origin_x = 0;
  int origin_y = 0;
  // An unrealized toplevel has no GdkWindow, and the origin then stays 0,0. With the origin at
  // 20,20 and the widget at 5,30 inside it, the box starts at 25,50.
  if (GdkWindow* window = gtk_widget_get_window(toplevel))
    gdk_window_get_origin(window, &origin_x, &origin_y);
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  return {{"x", origin_x + x}, {"y", origin_y + y}, {"width", area.width}, {"height", area.height}};
}

}  // namespace

json probe_windows() {
  json windows = json::array();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
    GtkWidget* window = GTK_WIDGET(entry->data);
    if (!gtk_widget_get_visible(window) ||
        gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_TOPLEVEL)
      continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    // A null menu_bar means no bar was found; a hidden bar still gets an object, with visible
    // false.
    json described = {{"title", title != nullptr ? title : ""}, {"menu_bar", nullptr}};
    if (GtkWidget* bar = find_menu_bar(window)) {
      json items = json::array();
      GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
      for (GList* child = children; child != nullptr; child = child->next) {
        GtkWidget* item = GTK_WIDGET(child->data);
        json box = screen_box(item);
        box["label"] = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        box["enabled"] = static_cast<bool>(gtk_widget_get_sensitive(item));
        box["check"] = static_cast<bool>(GTK_IS_CHECK_MENU_ITEM(item));
        box["checked"] = GTK_IS_CHECK_MENU_ITEM(item) &&
                         gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
        box["mnemonic"] = static_cast<bool>(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item)));
        box["accelerator"] = gtk_menu_item_get_accel_path(GTK_MENU_ITEM(item)) != nullptr;
        items.push_back(box);
      }
      g_list_free(children);
      described["menu_bar"] = {{"visible", static_cast<bool>(gtk_widget_get_visible(bar))},
                               {"items", items}};
    }
    windows.push_back(described);
  }
  g_list_free(toplevels);
  return windows;
}
