#include "commands/service_commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "ground/log.h"
#include "bridge/optional_args.h"
#include "services/dialogs.h"
#include "commands/scope.h"

namespace qb {

namespace {

constexpr const char* kUnavailable = "native dialogs are not available";

Result<DialogKind> read_kind(const Invocation& call) {
  QB_TRY(kind, arg_optional_string(call, "kind"));
  if (!kind) return DialogKind::Info;
  auto parsed = parse_dialog_kind(*kind);
  if (!parsed)
    return make_error(invalid_args_text(
        call.command, "kind", fmt::format("unknown variant `{}`, expected one of `info`, `warning`, `error`", *kind)));
  return *parsed;
}

// The members every message and question share: the text, an optional title and kind.
template <class Dialog>
Status read_common(const Invocation& call, const std::string& default_title, Dialog& dialog) {
  QB_TRY(message, arg_string(call, "message"));
  QB_TRY(title, arg_optional_string(call, "title"));
  QB_TRY(kind, read_kind(call));
  dialog.window = call.window;
  dialog.message = message;
  dialog.title = title.value_or(default_title);
  dialog.kind = kind;
  return ok_status();
}

Result<std::string> optional_label(const Invocation& call, const char* key) {
  QB_TRY(label, arg_optional_string(call, key));
  return label.value_or("");
}

Result<MessageDialog> read_message_dialog(const Invocation& call, const std::string& default_title) {
  MessageDialog dialog;
  QB_TRY(common, read_common(call, default_title, dialog));
  QB_TRY(ok_label, optional_label(call, "okButtonLabel"));
  dialog.ok_label = ok_label;
  return dialog;
}

Result<QuestionDialog> read_question_dialog(const Invocation& call, const std::string& default_title,
                                            QuestionDialog::Buttons buttons, const char* accept_key,
                                            const char* reject_key) {
  QuestionDialog dialog;
  dialog.buttons = buttons;
  QB_TRY(common, read_common(call, default_title, dialog));
  QB_TRY(accept, optional_label(call, accept_key));
  QB_TRY(reject, optional_label(call, reject_key));
  dialog.accept_label = accept;
  dialog.reject_label = reject;
  return dialog;
}

Result<SaveDialog> read_save_dialog(const Invocation& call) {
  if (!call.args.contains("options")) return make_error(missing_key_text(call.command, "options"));
  QB_TRY(options, arg_object(call, "options"));
  const Invocation& given = options;
  SaveDialog dialog;
  dialog.window = call.window;
  QB_TRY(title, arg_optional_string(given, "title"));
  dialog.title = title.value_or("");
  QB_TRY(default_path, arg_optional_string(given, "defaultPath"));
  dialog.default_path = default_path.value_or("");
  QB_TRY(can_create, arg_optional_bool(given, "canCreateDirectories"));
  dialog.can_create_folders = can_create.value_or(true);
  if (arg_given(given, "filters")) {
    const Json& filters = given.args.at("filters");
    auto bad = [&](std::string_view reason) { return make_error(invalid_args_text(call.command, "filters", reason)); };
    if (!filters.is_array()) return bad("invalid type, expected a sequence");
    for (const Json& filter : filters) {
      if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
          !filter.contains("extensions") || !filter["extensions"].is_array())
        return bad("each filter needs a name and a list of extensions");
      FileFilter read{filter["name"].get<std::string>(), {}};
      for (const Json& extension : filter["extensions"]) {
        if (!extension.is_string()) return bad("an extension must be a string");
        read.extensions.push_back(extension.get<std::string>());
      }
      dialog.filters.push_back(std::move(read));
    }
  }
  return dialog;
}

}  // namespace

void attach_dialog_plugin(App& app) {
  auto dialogs = app.services().dialogs;
  auto scope = file_scope(app);
  std::string title = app.context().identity.product_name;
  CommandBridge& bridge = app.bridge();

  bridge.register_command("plugin:dialog|message", [dialogs, title](const Invocation& call, Reply reply) {
    auto dialog = read_message_dialog(call, title);
    if (!dialog.ok()) return reply(Answer::fail(dialog.error()));
    if (!dialogs) return reply(Answer::fail(kUnavailable));
    dialogs->message(dialog.value(), [reply](Status closed) { reply(Answer::from(closed)); });
  });

  auto question = [dialogs, title](QuestionDialog::Buttons buttons, const char* accept_key, const char* reject_key) {
    return [=](const Invocation& call, Reply reply) {
      auto dialog = read_question_dialog(call, title, buttons, accept_key, reject_key);
      if (!dialog.ok()) return reply(Answer::fail(dialog.error()));
      if (!dialogs) return reply(Answer::fail(kUnavailable));
      dialogs->ask(dialog.value(), [reply](Result<bool> answer) { reply(Answer::from(answer)); });
    };
  };
  bridge.register_command("plugin:dialog|ask",
                          question(QuestionDialog::Buttons::YesNo, "yesButtonLabel", "noButtonLabel"));
  bridge.register_command("plugin:dialog|confirm",
                          question(QuestionDialog::Buttons::OkCancel, "okButtonLabel", "cancelButtonLabel"));

  bridge.register_command("plugin:dialog|save", [dialogs, scope](const Invocation& call, Reply reply) {
    auto dialog = read_save_dialog(call);
    if (!dialog.ok()) return reply(Answer::fail(dialog.error()));
    if (!dialogs) return reply(Answer::fail(kUnavailable));
    dialogs->save(dialog.value(), [scope, reply](Result<std::optional<std::string>> chosen) {
      if (!chosen.ok()) return reply(Answer::fail(chosen.error()));
      if (!chosen.value()) return reply(Answer::json(nullptr));
      // The page writes the file next: the path must be in the file scope before it hears of it.
      if (Status admitted = scope->admit(*chosen.value()); !admitted.ok()) return reply(Answer::fail(admitted.error()));
      reply(Answer::json(*chosen.value()));
    });
  });
}

}  // namespace qb
