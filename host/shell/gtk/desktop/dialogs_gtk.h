#pragma once
// Native dialogs as GTK dialogs, modal over their window. Each answers from its "response" signal, so
// the main loop (and every other command) goes on while the dialog is open. A message the same as
// one still open is not shown twice.

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "app/app.h"
#include "services/dialogs.h"

namespace qb::gtk {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App& app) : app_(app) {}

  void message(const MessageDialog& dialog, std::function<void(Status)> done) override;
  void ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) override;
  void save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) override;

 private:
  struct OpenMessage {
    std::string window;
    DialogKind kind;
    std::string title, message, ok_label;
    std::vector<std::function<void(Status)>> waiting;  // answered when the dialog is
  };
  App& app_;
  // Main thread; lives as long as the program, as the dialogs do.
  std::list<OpenMessage> open_messages_;
};

// GTK dialogs, or under automation the script named by QUILLBOX_DIALOG_SCRIPT, so that a test run
// that no person watches never waits on a modal dialog.
std::shared_ptr<Dialogs> make_dialogs(App& app);

}  // namespace qb::gtk
