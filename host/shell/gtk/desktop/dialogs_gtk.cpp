#include "gtk/desktop/dialogs_gtk.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <gtk/gtk.h>

#include "ground/log.h"
#include "gtk/web/web_window.h"

namespace qb::gtk {
namespace {

GtkWindow* parent_window(App& app, const std::string& label) {
  auto* window = dynamic_cast<WebWindow*>(app.window(label).get());
  return window ? GTK_WINDOW(window->widget()) : nullptr;
}

// A dialog is transient for the window it blocks, and kept above as that window may be: a window
// manager keeps a transient above its parent only within one layer (openbox put a plain dialog beneath
// the always-on-top main window once that was shown again, where no click reached either).
// A window manager forgets that a dialog belongs to its window when that window is unmapped (openbox:
// alt+v hides and shows the main window under an open notice, and a click on the main window then
// raised it over the notice, whose keys it does not take): each time the window is mapped again the
// dialog says it anew, so that the window manager reads it again.
gboolean belong_again(GtkWidget* parent, GdkEvent*, gpointer dialog) {
  gtk_window_set_transient_for(GTK_WINDOW(dialog), nullptr);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
  return FALSE;
}

void keep_over(GtkWidget* dialog, GtkWindow* parent) {
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // Disconnected when the dialog goes.
    g_signal_connect_object(parent, "map-event", G_CALLBACK(belong_again), dialog, GConnectFlags(0));
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
}

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    case DialogKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Owns the callback until the dialog answers; the dialog is destroyed with its answer.
template <class Done>
void on_response(GtkWidget* dialog, Done done) {
  using Handler = std::function<void(GtkWidget*, int)>;
  auto* handler = new Handler(std::move(done));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkWidget* widget, int response, gpointer data) {
        auto* h = static_cast<Handler*>(data);
        // Answer once: a destroyed dialog sends no second response.
        Handler answer = std::move(*h);
        *h = nullptr;
        if (answer) answer(widget, response);
        gtk_widget_destroy(widget);
      }),
      handler, +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
}

GtkWidget* message_box(App& app, const std::string& window, DialogKind kind, const std::string& title,
                       const std::string& message) {
  GtkWindow* parent = parent_window(app, window);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(kind), GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  keep_over(dialog, parent);
  return dialog;
}

// "*.png" matching any case, since GTK 3 patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (lower == upper) pattern += c;
    else pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

}  // namespace

void GtkDialogs::message(const MessageDialog& request, std::function<void(Status)> done) {
  // A message the same as one still open is not shown again (a page that ends and comes back while
  // its notice is open would stack copies of it): its caller is answered with the open one.
  auto same = std::find_if(open_messages_.begin(), open_messages_.end(), [&request](const OpenMessage& open) {
    return open.window == request.window && open.kind == request.kind && open.title == request.title &&
           open.message == request.message && open.ok_label == request.ok_label;
  });
  if (same != open_messages_.end()) {
    log::info("[DIALOG] \"{}\" is already open: not shown twice", request.title);
    same->waiting.push_back(std::move(done));
    return;
  }
  GtkWidget* dialog = message_box(app_, request.window, request.kind, request.title, request.message);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "_OK" : request.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto open = open_messages_.insert(open_messages_.end(),
                                    OpenMessage{request.window, request.kind, request.title, request.message,
                                                request.ok_label, {std::move(done)}});
  on_response(dialog, [this, open](GtkWidget*, int) {
    auto waiting = std::move(open->waiting);
    open_messages_.erase(open);
    for (auto& answer : waiting) answer(ok_status());
  });
  gtk_widget_show_all(dialog);
}

void GtkDialogs::ask(const QuestionDialog& request, std::function<void(Result<bool>)> done) {
  GtkWidget* dialog = message_box(app_, request.window, request.kind, request.title, request.message);
  bool yes_no = request.buttons == QuestionDialog::Buttons::YesNo;
  std::string reject = request.reject_label.empty() ? (yes_no ? "_No" : "_Cancel") : request.reject_label;
  std::string accept = request.accept_label.empty() ? (yes_no ? "_Yes" : "_OK") : request.accept_label;
  gtk_dialog_add_button(GTK_DIALOG(dialog), reject.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  on_response(dialog, [done = std::move(done)](GtkWidget*, int response) { done(response == GTK_RESPONSE_ACCEPT); });
  gtk_widget_show_all(dialog);
}

void GtkDialogs::save(const SaveDialog& request, std::function<void(Result<std::optional<std::string>>)> done) {
  GtkWindow* parent = parent_window(app_, request.window);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.empty() ? "Save File" : request.title.c_str(), parent,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  keep_over(dialog, parent);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, request.can_create_folders);
  // Without a folder of its own the chooser opens in the working folder, which means nothing to the user.
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  const std::filesystem::path proposed =
      save_dialog_path(request.default_path, pictures ? std::optional<std::filesystem::path>(pictures) : std::nullopt,
                       g_get_home_dir());
  std::error_code ec;
  if (std::filesystem::is_directory(proposed, ec)) {
    gtk_file_chooser_set_current_folder(chooser, proposed.c_str());
  } else {
    if (std::filesystem::is_directory(proposed.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
  }
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  on_response(dialog, [done = std::move(done)](GtkWidget* widget, int response) {
    if (response != GTK_RESPONSE_ACCEPT) return done(std::optional<std::string>());
    g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget));
    if (!file) return done(make_error("the chosen file is not a local path"));
    done(std::optional<std::string>(file));
  });
  gtk_widget_show_all(dialog);
}

std::shared_ptr<Dialogs> make_dialogs(App& app) {
  if (auto scripted = scripted_dialogs_under_automation()) return scripted;
  return std::make_shared<GtkDialogs>(app);
}

}  // namespace qb::gtk
