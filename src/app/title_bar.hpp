// One bar at the top of the window: the page's own top bar is the title bar.
//
// The window is decorated by GTK itself (a client-side title bar that is
// never shown), so the window manager draws no bar of its own, and the web
// view fills the window from its top edge. The window buttons are GTK's
// own, in two transparent header bars laid over the web view's top corners,
// placed the way the desktop's decoration layout says (left, right or both).
// The page keeps their width free at each end of its top bar, drags the
// window from the bar's empty areas and hands its clicks there to the
// window (title_click), which does what the desktop's title bar settings ask.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace app {

// The width the window buttons take at each end of the top bar, in the
// page's pixels.
struct ButtonSpace {
  int start = 0;
  int end = 0;
  bool operator==(const ButtonSpace&) const = default;
};

// The window-button parts of a GTK decoration layout ("icon,close:minimize"
// → {"close", "minimize"}): only the buttons that act on the window; the
// application menu entries are left out (the page has its own).
std::pair<std::string, std::string> window_button_layout(std::string_view layout);

// Puts `view` into an overlay with the window buttons over its top corners
// and returns the overlay, to be the window's child. `changed` is called on
// the main thread whenever the buttons' width at either end changes.
GtkWidget* overlay_window_buttons(GtkWidget* view, std::function<void(ButtonSpace)> changed);

// What a click on the title bar does, from GTK's settings
// "gtk-titlebar-double-click", "-middle-click" and "-right-click".
enum class TitleAction { kNone, kToggleMaximize, kMinimize, kLower, kMenu };
TitleAction title_action(std::string_view setting);

// The page's clicks on its top bar's empty areas: "double", "middle" or
// "right". False for another click.
bool title_click(GtkWindow* window, std::string_view click, const GdkEvent* press);

}  // namespace app
