// The native folder panel behind source_pick_folder: GTK's file chooser in
// folder mode (through the desktop portal where there is one), modal on the
// window, titled and opening in a folder of its own choosing, never in GTK's
// Recent view, which lists no folders.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "commands/channel.hpp"

namespace app {

// Main thread. Shows the panel and returns at once; `done` is called once,
// on the main thread, with the chosen folder's path, none when the user
// cancelled, or a text when the choice is no local path. `last` is the
// folder chosen last, or empty.
void show_folder_panel(GtkWindow* parent, const std::filesystem::path& last,
                       std::function<void(commands::App::PickedFolder)> done);

// Where the panel opens: beside the folder chosen last (its parent, so that
// folder and its neighbours are in view), else the user's Pictures folder,
// else `home`. Only folders that exist count.
std::filesystem::path folder_panel_start(const std::filesystem::path& last, const std::filesystem::path& pictures,
                                         const std::filesystem::path& home);

inline constexpr const char* kFolderPanelTitle = "Choose a Photo Folder";
// What accepting does: the chosen folder is scanned at once.
inline constexpr const char* kFolderPanelAccept = "_Scan Folder";
inline constexpr const char* kNotALocalFolder = "The chosen folder is not on this computer.";

}  // namespace app
