/*
 * Asks the quit question in a modal GTK message dialog without blocking. ask builds the dialog
 * with cancel and confirm buttons, with cancel as the default. It records the dialog in dialog_,
 * so open_dialog reports it while it is open, and connects a response handler that holds the
 * answer. exit stores the code and asks the application to quit.
 */
#include "app/quit_dialog.hpp"

#include <memory>

namespace app {

void QuitDialog::ask(const store::app_runtime::QuitQuestion& question, std::function<void(bool quit)> answer) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.confirm.c_str(), GTK_RESPONSE_ACCEPT);
  // Keep Working is the safe default for Enter and Escape.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  dialog_ = GTK_DIALOG(dialog);

  // Carries the answer to the response handler; the closure's destroy notify deletes it when the
  // handler is disconnected.
  struct Pending {
    QuitDialog* owner;
    std::function<void(bool)> answer;
  };
  auto* pending = new Pending{this, std::move(answer)};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // The answer is moved out on the first response, so any later response returns here.
        if (!p->answer) return;  // answered already
        auto answer = std::move(p->answer);
        p->answer = nullptr;
        p->owner->dialog_ = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        // Escape and closing give a response other than accept, so they answer false.
        answer(response == GTK_RESPONSE_ACCEPT);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

void QuitDialog::exit(int code) {
  // The code is stored before quitting, so exit_code() can read it after the main loop ends.
  exit_code_ = code;
  g_application_quit(G_APPLICATION(application_));
}

}  // namespace app
