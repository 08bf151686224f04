// The native folder panel behind source_pick_folder: GTK's file chooser in
// folder mode (through the desktop portal where there is one), modal on the
// window, with no title, starting folder or filters.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "commands/channel.hpp"

namespace app {

// Main thread. Shows the panel and returns at once; `done` is called once,
// on the main thread, with the chosen folder's path, none when the user
// cancelled, or a text when the choice is no local path.
void show_folder_panel(GtkWindow* parent, std::function<void(commands::App::PickedFolder)> done);

inline constexpr const char* kNotALocalFolder = "The chosen folder is not on this computer.";

}  // namespace app
