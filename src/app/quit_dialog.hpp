// The quit question as a GTK message dialog: shown without blocking, it
// answers once when the user chooses.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "store/app_runtime.hpp"

namespace app {

class QuitDialog final : public store::app_runtime::QuitPrompt {
 public:
  explicit QuitDialog(GtkApplication* application) : application_(application) {}
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void ask(const store::app_runtime::QuitQuestion& question, std::function<void(bool quit)> answer) override;
  void exit(int code) override;

  // The dialog while it is open.
  GtkDialog* open_dialog() const { return dialog_; }
  int exit_code() const { return exit_code_; }

 private:
  GtkApplication* application_;
  GtkWindow* parent_ = nullptr;
  GtkDialog* dialog_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace app
