// Stepping the page's own screen history from the mouse's side buttons and
// from the "Go" menu. The page decides what a step does.
//
// Side buttons: GDK buttons 8 (back) and 9 (forward) pressed or released on
// the web view of the main window, while it is the active window and no
// dialog is open over it, become "mousedown"/"mouseup" events with button 3
// or 4 dispatched at the element under the pointer; the native event goes no
// further. Other buttons pass through untouched.
//
// Go menu: "Back" (Alt+Left) and "Forward" (Alt+Right) fire the page's
// "norvale:navigate-history" event with detail -1 or 1 while the main window
// is focused.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace app {
class Shell;
}

namespace app::mouse_navigation {

inline constexpr const char* kBackId = "norvale-history-back";
inline constexpr const char* kForwardId = "norvale-history-forward";

// Main thread only ("mouse monitor requires the main thread" otherwise).
// Builds the menus (Norvale with Quit, Go with Back and Forward) and the
// side-button monitor of the shell's web view, replacing any earlier one.
[[nodiscard]] common::Result<void> install(app::Shell& shell);

// Removes the monitor, if any.
void remove();

// The page's button for a GDK button: 3 for 8, 4 for 9, nothing otherwise.
std::optional<int> page_button(guint gdk_button);

// The pointer's place as a share of the view's width and height, measured
// from the top left; nothing for a view with an empty area.
struct Share {
  double x = 0;
  double y = 0;
};
std::optional<Share> share_of(double x, double y, double width, double height);

}  // namespace app::mouse_navigation
