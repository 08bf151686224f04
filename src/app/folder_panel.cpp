/*
 * Shows GTK's native folder chooser modally over a window and reports the choice later through a
 * callback. show_folder_panel picks the start folder with folder_panel_start, moves the callback
 * to the heap and passes it as user data to the "response" handler. on_response takes ownership of
 * that callback and turns the response into a PickedFolder: empty for anything but accept, a path,
 * or an error text when the location has no local path. It then drops the dialog and calls the
 * callback.
 */
#include "app/folder_panel.hpp"

#include <memory>
#include <string>

#include "platform/files.hpp"

namespace app {

namespace {

using Done = std::function<void(commands::App::PickedFolder)>;

// The unique_ptr frees the callback allocated in show_folder_panel, whatever the response was.
void on_response(GtkNativeDialog* panel, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  // An empty optional is the result for every response other than accept, such as cancel or
  // closing the panel.
  commands::App::PickedFolder picked = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(panel));
    // A location of another kind (a network share the desktop mounted
    // without a local path) has no path to scan.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path)
      picked = std::optional<std::string>(path);
    else
      picked = std::unexpected(kNotALocalFolder);
    g_free(path);
    if (file) g_object_unref(file);
  }
  // Drops the reference taken by gtk_file_chooser_native_new, before the callback runs.
  g_object_unref(panel);
  (*done)(std::move(picked));
}

// Relative paths are rejected even if they exist under the working directory, as is an empty
// Pictures path.
bool is_folder(const std::filesystem::path& path) {
  return !path.empty() && path.is_absolute() && platform::is_directory(path);
}

}  // namespace

std::filesystem::path folder_panel_start(const std::filesystem::path& last, const std::filesystem::path& pictures,
                                         const std::filesystem::path& home) {
  // Normalizing removes "." and ".." steps, for example "/a/b/../c" becomes "/a/c", so the parent
  // taken below is the real one.
  std::filesystem::path chosen = last.lexically_normal();
  // "/a/b/" names b, whose parent is /a, not b itself.
  if (!chosen.has_filename()) chosen = chosen.parent_path();
  // The root "/" has no relative part, so it never yields a parent. For example,
  // "/home/u/Photos/2020" returns "/home/u/Photos" when that folder exists.
  if (chosen.has_relative_path() && is_folder(chosen.parent_path())) return chosen.parent_path();
  if (is_folder(pictures)) return pictures;
  return home;
}

void show_folder_panel(GtkWindow* parent, const std::filesystem::path& last,
                       std::function<void(commands::App::PickedFolder)> done) {
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(kFolderPanelTitle, parent,
                                                            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kFolderPanelAccept,
                                                            nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  // This is null when the Pictures folder is not configured. The empty path then fails is_folder,
  // and the panel opens in the home folder.
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  const std::filesystem::path start =
      folder_panel_start(last, pictures ? pictures : "", g_get_home_dir());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(panel), start.c_str());
  // The heap copy of the callback is released in on_response.
  g_signal_connect(panel, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

}  // namespace app
