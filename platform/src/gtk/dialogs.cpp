/*
 * Opens modal dialogs without waiting for them and hands the answer to a callback. The callback is
 * moved to the heap and hung on the dialog under "orlo-done". Both the response handler and the
 * destroy handler try to steal it, and whichever comes first runs and deletes it, so it runs at
 * most once. Each opener must therefore attach the callback and connect both handlers before it
 * presents the dialog.
 */
#include "dialogs.hpp"

#include <gtk/gtk.h>

namespace shell_platform::gtk {
namespace {

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::warning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::error:
      return GTK_MESSAGE_ERROR;
    case DialogKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

using ButtonDone = std::function<void(std::optional<std::size_t>)>;
using SaveDone = std::function<void(std::optional<std::string>)>;

void on_message_response(GtkDialog* dialog, int response, gpointer) {
  // Stolen before the dialog is destroyed, or the "destroy" handler would find it and report no
  // answer.
  auto* done = static_cast<ButtonDone*>(g_object_steal_data(G_OBJECT(dialog), "orlo-done"));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done == nullptr) return;
  std::optional<std::size_t> button;
  // Button indexes are the response ids, and GTK's own responses are negative: the second button
  // gives 1, while closing the window gives GTK_RESPONSE_DELETE_EVENT (-4) and so no button.
  if (response >= 0) button = static_cast<std::size_t>(response);
  (*done)(button);
  delete done;
}

void on_save_response(GtkDialog* dialog, int response, gpointer) {
  auto* done = static_cast<SaveDone*>(g_object_steal_data(G_OBJECT(dialog), "orlo-done"));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Read while the chooser still exists. The file name is null for a place without a local path,
    // and the address is then used instead.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    } else if (char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
      chosen = uri;
      g_free(uri);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done == nullptr) return;
  (*done)(chosen);
  delete done;
}

// A dialog destroyed without an answer (its parent closed) still answers.
template <class Done>
void answer_when_destroyed(GtkWidget* dialog) {
  // `Done` must be the very type stored under the key, because the cast from a bare pointer checks
  // nothing.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     auto* done =
                         static_cast<Done*>(g_object_steal_data(G_OBJECT(widget), "orlo-done"));
                     // Null here means a response handler has already taken the callback.
                     if (done == nullptr) return;
                     (*done)({});
                     delete done;
                   }),
                   nullptr);
}

}  // namespace

GtkWidget* open_message_dialog(GtkWindow* parent, const std::string& title, std::string_view text,
                               DialogKind kind, const std::vector<std::string>& buttons,
                               std::function<void(std::optional<std::size_t>)> done) {
  // The text goes in through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(kind),
                                             GTK_BUTTONS_NONE, "%s", std::string(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (parent != nullptr) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<int>(index));
  }
  if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // No destroy function is given with the data, so only the two handlers free the callback.
  g_object_set_data(G_OBJECT(dialog), "orlo-done", new ButtonDone(std::move(done)));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
  answer_when_destroyed<ButtonDone>(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

void open_save_dialog(GtkWindow* parent, const std::string& title, std::string_view suggested_name,
                      std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // GTK asks about an existing file itself, so an accept response arrives only after the person
  // has agreed to replace it.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), std::string(suggested_name).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_object_set_data(G_OBJECT(dialog), "orlo-done", new SaveDone(std::move(done)));
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), nullptr);
  answer_when_destroyed<SaveDone>(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace shell_platform::gtk
