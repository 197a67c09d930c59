#include "services/dialogs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "ground/log.h"
#include "ground/own_environment.h"

namespace qb {
using Json = nlohmann::json;

std::string_view dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info: return "info";
    case DialogKind::Warning: return "warning";
    case DialogKind::Error: return "error";
  }
  return "info";
}

std::filesystem::path save_dialog_path(const std::string& default_path,
                                       const std::optional<std::filesystem::path>& pictures,
                                       const std::filesystem::path& home) {
  std::filesystem::path proposed(default_path);
  if (proposed.is_absolute()) return proposed;
  std::error_code ec;
  const bool has_pictures = pictures && pictures->is_absolute() && std::filesystem::is_directory(*pictures, ec);
  return (has_pictures ? *pictures : home) / proposed;
}

std::optional<DialogKind> parse_dialog_kind(std::string_view name) {
  if (name == "info") return DialogKind::Info;
  if (name == "warning") return DialogKind::Warning;
  if (name == "error") return DialogKind::Error;
  return std::nullopt;
}

Result<DialogScript> DialogScript::parse(std::string_view text) {
  Json script = Json::parse(text, nullptr, false);
  if (script.is_discarded() || !script.is_object()) return make_error("the dialog script is not a JSON object");
  return DialogScript(std::move(script));
}

Result<Json> DialogScript::next(std::string_view dialog) {
  auto it = script_.find(dialog);
  if (it == script_.end()) {
    if (dialog == "message") return Json(nullptr);
    return make_error(fmt::format("no scripted answer for the {} dialog", dialog));
  }
  Json answer = *it;
  if (answer.is_array()) {
    std::size_t& used = used_[std::string(dialog)];
    if (used >= answer.size()) return make_error(fmt::format("no scripted answer left for the {} dialog", dialog));
    answer = answer[used++];
  }
  if (answer.is_object() && answer.contains("error")) {
    const Json& text = answer["error"];
    return make_error(text.is_string() ? text.get<std::string>() : text.dump());
  }
  return answer;
}

std::string_view script_name(QuestionDialog::Buttons buttons) {
  return buttons == QuestionDialog::Buttons::OkCancel ? "confirm" : "ask";
}

Status scripted_message_answer(const Result<Json>& answer) {
  if (!answer.ok()) return make_error(answer.error());
  return ok_status();
}

Result<bool> scripted_question_answer(const Result<Json>& answer) {
  if (!answer.ok()) return make_error(answer.error());
  if (!answer.value().is_boolean()) return make_error("the scripted answer of a question must be true or false");
  return answer.value().get<bool>();
}

Result<std::optional<std::string>> scripted_save_answer(const Result<Json>& answer) {
  if (!answer.ok()) return make_error(answer.error());
  if (answer.value().is_null()) return std::optional<std::string>();
  if (!answer.value().is_string()) return make_error("the scripted answer of a save dialog must be a path or null");
  return std::optional<std::string>(answer.value().get<std::string>());
}

Json describe(const MessageDialog& dialog) {
  Json shown = {{"title", dialog.title}, {"message", dialog.message}, {"kind", dialog_kind_name(dialog.kind)}};
  if (!dialog.ok_label.empty()) shown["okButtonLabel"] = dialog.ok_label;
  return shown;
}

Json describe(const QuestionDialog& dialog) {
  Json shown = {{"title", dialog.title}, {"message", dialog.message}, {"kind", dialog_kind_name(dialog.kind)}};
  if (!dialog.accept_label.empty()) shown["acceptLabel"] = dialog.accept_label;
  if (!dialog.reject_label.empty()) shown["rejectLabel"] = dialog.reject_label;
  return shown;
}

Json describe(const SaveDialog& dialog) {
  Json filters = Json::array();
  for (const auto& filter : dialog.filters) filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return {{"title", dialog.title}, {"defaultPath", dialog.default_path}, {"filters", filters}};
}

std::shared_ptr<Dialogs> scripted_dialogs_under_automation() {
  if (!automation_enabled()) return nullptr;
  const char* script = std::getenv(kDialogScriptVariable);
  if (!script || !*script) return nullptr;
  return std::make_shared<ScriptedDialogs>(script);
}

Result<Json> ScriptedDialogs::next(std::string_view dialog, const Json& shown) {
  log::info("[DIALOG] Scripted {} dialog: {}", dialog, shown.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::lock_guard lock(mutex_);
  std::ifstream in(file_, std::ios::binary);
  if (!in) return make_error(fmt::format("cannot read the dialog script {}", file_.string()));
  std::stringstream text;
  text << in.rdbuf();
  if (!script_ || text.str() != text_) {
    auto parsed = DialogScript::parse(text.str());
    if (!parsed.ok()) return make_error(fmt::format("{}: {}", file_.string(), parsed.error()));
    script_ = std::move(parsed).value();
    text_ = text.str();
  }
  return script_->next(dialog);
}

void ScriptedDialogs::message(const MessageDialog& dialog, std::function<void(Status)> done) {
  done(scripted_message_answer(next("message", describe(dialog))));
}

void ScriptedDialogs::ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) {
  done(scripted_question_answer(next(script_name(dialog.buttons), describe(dialog))));
}

void ScriptedDialogs::save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) {
  done(scripted_save_answer(next("save", describe(dialog))));
}

}  // namespace qb
