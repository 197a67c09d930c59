#pragma once
// Native dialogs as GTK dialogs, modal over their window. Each answers from its "response" signal, so
// the main loop (and every other command) goes on while the dialog is open.

#include "../app.h"
#include "../dialogs.h"

namespace qb::gtk {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App& app) : app_(app) {}

  void message(const MessageDialog& dialog, std::function<void(Status)> done) override;
  void ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) override;
  void save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) override;

 private:
  App& app_;
};

// GTK dialogs, or under automation the script named by QUILLBOX_DIALOG_SCRIPT, so that a test run
// that no person watches never waits on a modal dialog.
std::shared_ptr<Dialogs> make_dialogs(App& app);

}  // namespace qb::gtk
