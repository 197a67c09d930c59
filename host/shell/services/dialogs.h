#pragma once
// Native dialogs: a message with one button, a question with two, and the save dialog. Dialogs are
// modal for the user but never for the program: a call returns at once and answers through its
// callback when the user has answered, so other commands go on meanwhile. Runs that must not wait for
// a person (tests, end-to-end runs) answer from a dialog script instead.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ground/result.h"

namespace qb {

enum class DialogKind { Info, Warning, Error };
std::string_view dialog_kind_name(DialogKind kind);
std::optional<DialogKind> parse_dialog_kind(std::string_view name);

struct MessageDialog {
  std::string window;  // label of the window the dialog belongs to
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Info;
  std::string ok_label;  // empty: the dialog's own
};

struct QuestionDialog {
  enum class Buttons { YesNo, OkCancel };
  std::string window;
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Info;
  Buttons buttons = Buttons::YesNo;
  std::string accept_label, reject_label;  // empty: the dialog's own
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialog {
  std::string window;
  std::string title;
  std::string default_path;  // a file name, a folder, or both
  std::vector<FileFilter> filters;
  bool can_create_folders = true;
};

// Where a save dialog proposes the file: `default_path` as given when it is absolute, else below the
// user's pictures folder (when it exists), else below `home`. Never the program's working folder.
std::filesystem::path save_dialog_path(const std::string& default_path,
                                       const std::optional<std::filesystem::path>& pictures,
                                       const std::filesystem::path& home);

// Every call is made on the main thread and answers exactly once, on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Answers when the dialog is closed.
  virtual void message(const MessageDialog& dialog, std::function<void(Status)> done) = 0;
  // Answers true for the accepting button (yes, ok), false for the other or a dismissed dialog.
  virtual void ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) = 0;
  // Answers the chosen path, or nullopt when the user cancelled.
  virtual void save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) = 0;
};

// Scripted answers, one JSON object with a member per dialog: "message", "ask", "confirm" (the
// ok/cancel question) and "save". A plain value answers every call of that dialog; a list answers one
// call per item, in order, and fails once it is used up; {"error": "text"} makes the call fail with the
// text. "ask"/"confirm" take booleans, "save" a path or null (cancelled); a message needs no member.
class DialogScript {
 public:
  static Result<DialogScript> parse(std::string_view text);
  explicit DialogScript(nlohmann::json script = nlohmann::json::object()) : script_(std::move(script)) {}

  // The next answer for the dialog, or the error it is scripted to give.
  Result<nlohmann::json> next(std::string_view dialog);

 private:
  nlohmann::json script_;
  std::map<std::string, std::size_t, std::less<>> used_;
};

// The dialog that a question with these buttons stands for in a script: "ask" or "confirm".
std::string_view script_name(QuestionDialog::Buttons buttons);
// The answers a script gives, read for the dialog's kind.
Status scripted_message_answer(const Result<nlohmann::json>& answer);
Result<bool> scripted_question_answer(const Result<nlohmann::json>& answer);
Result<std::optional<std::string>> scripted_save_answer(const Result<nlohmann::json>& answer);

// What a dialog shows, as JSON, for the record that scripted dialogs keep.
nlohmann::json describe(const MessageDialog& dialog);
nlohmann::json describe(const QuestionDialog& dialog);
nlohmann::json describe(const SaveDialog& dialog);

// Answers every dialog from a script file, read again whenever its text changes (a new text starts
// its lists from the beginning), and logs each dialog it answers: "[DIALOG] Scripted <name> dialog:
// <what it shows as JSON>". Answers at once.
class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::filesystem::path script_file) : file_(std::move(script_file)) {}

  void message(const MessageDialog& dialog, std::function<void(Status)> done) override;
  void ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) override;
  void save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) override;

 private:
  Result<nlohmann::json> next(std::string_view dialog, const nlohmann::json& shown);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::string text_;
  std::optional<DialogScript> script_;
};

// The environment variable that names a dialog script file for a run.
inline constexpr const char* kDialogScriptVariable = "QUILLBOX_DIALOG_SCRIPT";

// A test door like the others: under automation (QUILLBOX_AUTOMATION=1) the dialogs of the script
// that QUILLBOX_DIALOG_SCRIPT names; otherwise, or without a script, nothing, and the real dialogs stay.
std::shared_ptr<Dialogs> scripted_dialogs_under_automation();

}  // namespace qb
