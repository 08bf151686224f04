#include "app/folder_panel.hpp"

#include <memory>
#include <string>

namespace app {

namespace {

using Done = std::function<void(commands::App::PickedFolder)>;

void on_response(GtkNativeDialog* panel, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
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
  g_object_unref(panel);
  (*done)(std::move(picked));
}

}  // namespace

void show_folder_panel(GtkWindow* parent, std::function<void(commands::App::PickedFolder)> done) {
  GtkFileChooserNative* panel =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  g_signal_connect(panel, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

}  // namespace app
