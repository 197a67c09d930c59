#include <cctype>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/dialogs.h"
#include "ground/log.h"
#include "service_fixture.h"

namespace qb {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::ServiceFixture;
using testing::shown;
using testing::TempFolder;
using testing::write_text;

Answer raw_write(ServiceFixture& f, const std::string& path, const std::string& bytes) {
  std::string encoded;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) encoded += static_cast<char>(c);
    else encoded += fmt::format("%{:02X}", c);
  }
  return f.call_raw("plugin:fs|write_file", bytes, {{"path", encoded}});
}

TEST(DialogService, MessageShowsTheTextWithTitleAndKind) {
  ServiceFixture f;
  struct Case {
    Json args;
    const char* title;
    DialogKind kind;
  } cases[] = {
      {{{"message", "x"}}, "Quillbox", DialogKind::Info},  // what the page's alert sends
      {{{"message", "Disk full"}, {"title", "Application Error"}, {"kind", "error"}}, "Application Error", DialogKind::Error},
      {{{"message", "m"}, {"title", nullptr}, {"kind", "warning"}}, "Quillbox", DialogKind::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(shown(f.call("plugin:dialog|message", c.args)), "null");
    ASSERT_FALSE(f.backend->dialogs->messages.empty());
    const MessageDialog& dialog = f.backend->dialogs->messages.back();
    EXPECT_EQ(dialog.message, c.args["message"].get<std::string>());
    EXPECT_EQ(dialog.title, c.title);
    EXPECT_EQ(dialog.kind, c.kind);
    EXPECT_EQ(dialog.window, "main");
  }
}

TEST(DialogService, BadArgumentsShowNoDialog) {
  ServiceFixture f;
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:dialog|message", Json::object(),
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required key message"},
      {"plugin:dialog|message", {{"message", "m"}, {"kind", "fatal"}},
       "invalid args `kind` for command `plugin:dialog|message`: unknown variant `fatal`, expected one of `info`, `warning`, `error`"},
      {"plugin:dialog|ask", {{"message", "m"}, {"title", 3}},
       "invalid args `title` for command `plugin:dialog|ask`: invalid value: integer `3`, expected a string"},
      {"plugin:dialog|save", Json::object(),
       "invalid args `options` for command `plugin:dialog|save`: command plugin:dialog|save missing required key options"},
      {"plugin:dialog|save", {{"options", {{"filters", {{{"name", "PNG Image"}}}}}}},
       "invalid args `filters` for command `plugin:dialog|save`: each filter needs a name and a list of extensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    Answer answer = f.call(c.command, c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.error, c.error);
  }
  EXPECT_TRUE(f.backend->dialogs->messages.empty());
  EXPECT_TRUE(f.backend->dialogs->questions.empty());
  EXPECT_TRUE(f.backend->dialogs->saves.empty());
}

TEST(DialogService, AskAnswersTheUsersChoiceAndConfirmIsNotGranted) {
  ServiceFixture f;
  f.backend->dialogs->script = DialogScript(Json::parse(R"({"ask": [true, false, {"error": "no display"}]})"));
  Json args = {{"message", "Sign out?"}, {"title", "Confirm"}, {"kind", "warning"}};
  EXPECT_EQ(f.call("plugin:dialog|ask", args).value, true);
  EXPECT_EQ(f.call("plugin:dialog|ask", args).value, false);
  EXPECT_EQ(f.call("plugin:dialog|ask", args).error, "no display");
  EXPECT_EQ(f.call("plugin:dialog|ask", args).error, "no scripted answer left for the ask dialog");
  ASSERT_EQ(f.backend->dialogs->questions.size(), 4u);
  EXPECT_EQ(f.backend->dialogs->questions[0].buttons, QuestionDialog::Buttons::YesNo);
  EXPECT_EQ(f.backend->dialogs->questions[0].title, "Confirm");

  EXPECT_EQ(f.call("plugin:dialog|confirm", {{"message", "Delete?"}}).error,
            "Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_EQ(f.backend->dialogs->questions.size(), 4u);
}

TEST(DialogService, AnOpenDialogDoesNotHoldUpOtherCommands) {
  ServiceFixture f;
  f.backend->dialogs->hold = true;
  f.backend->dialogs->script = DialogScript(Json::parse(R"({"ask": true})"));
  Invocation ask = ServiceFixture::page_call("plugin:dialog|ask");
  ask.args = {{"message", "Continue?"}};
  auto question = f.start(ask);
  EXPECT_FALSE(question->answer);
  // Meanwhile the page goes on calling.
  EXPECT_EQ(f.call("plugin:app|version").value, "0.0.8");
  Invocation message = ServiceFixture::page_call("plugin:dialog|message");
  message.args = {{"message", "also waiting"}};
  auto note = f.start(message);
  EXPECT_FALSE(note->answer);
  EXPECT_EQ(f.backend->dialogs->answer_held(), 2);
  ASSERT_TRUE(question->answer);
  EXPECT_EQ(question->answer->value, true);
  EXPECT_EQ(question->replies, 1);
  ASSERT_TRUE(note->answer);
  EXPECT_EQ(shown(*note->answer), "null");
}

TEST(DialogService, SavedPathIsWritableForTheRestOfTheRunAndNoOtherIs) {
  ServiceFixture f;
  std::filesystem::path chosen = f.folder.path() / "clipboard 2026-03-07-090503.png";
  std::filesystem::path other = f.folder.path() / "other.png";
  f.backend->dialogs->script = DialogScript(Json::parse(fmt::format(R"({{"save": ["{}", null]}})", chosen.string())));
  Json options = {{"options",
                   {{"defaultPath", "clipboard-2026-03-07-090503.png"},
                    {"filters", {{{"name", "PNG Image"}, {"extensions", {"png"}}}}}}}};

  // Nothing chosen yet: no path is writable.
  EXPECT_EQ(raw_write(f, chosen, "png").error, "forbidden path: " + chosen.string());

  EXPECT_EQ(f.call("plugin:dialog|save", options).value, chosen.string());
  const SaveDialog& dialog = f.backend->dialogs->saves.at(0);
  EXPECT_EQ(dialog.default_path, "clipboard-2026-03-07-090503.png");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "PNG Image");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"png"});

  std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  EXPECT_EQ(shown(raw_write(f, chosen, png)), "null");
  EXPECT_EQ(read_text(chosen), png);
  EXPECT_EQ(shown(raw_write(f, chosen, "again")), "null");  // for the rest of the run
  EXPECT_EQ(raw_write(f, other, "png").error, "forbidden path: " + other.string());
  EXPECT_FALSE(std::filesystem::exists(other));

  // A cancelled dialog answers null and admits nothing.
  EXPECT_EQ(f.call("plugin:dialog|save", options).value, nullptr);
  EXPECT_EQ(raw_write(f, other, "png").error, "forbidden path: " + other.string());
}

// A file name alone goes into the pictures folder, else into home; never the working folder.
TEST(SaveDialogPath, ANameGoesIntoPicturesElseHomeAndAnAbsolutePathStays) {
  TempFolder folder;
  const std::filesystem::path home = folder.path() / "home", pictures = home / "Pictures";
  std::filesystem::create_directories(pictures);
  const std::string name = "clipboard-2026-03-07-090503.png";
  struct Case {
    const char* what;
    std::string default_path;
    std::optional<std::filesystem::path> pictures;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"a name, pictures there", name, pictures, pictures / name},
      {"a name, no pictures folder set", name, std::nullopt, home / name},
      {"a name, the pictures folder missing", name, home / "Bilder", home / name},
      {"a name, a relative pictures folder", name, std::filesystem::path("Pictures"), home / name},
      {"nothing given", "", pictures, pictures / ""},
      {"an absolute path", "/srv/shots/a.png", pictures, "/srv/shots/a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(save_dialog_path(c.default_path, c.pictures, home), c.expected);
  }
}

TEST(DialogScript, ValuesListsAndErrors) {
  auto script = DialogScript::parse(R"({"save": ["/a.png", null], "ask": false, "confirm": {"error": "broken"}})");
  ASSERT_TRUE(script.ok());
  DialogScript s = script.value();
  EXPECT_EQ(s.next("save").value(), "/a.png");
  EXPECT_EQ(s.next("save").value(), nullptr);
  EXPECT_EQ(s.next("save").error(), "no scripted answer left for the save dialog");
  EXPECT_EQ(s.next("ask").value(), false);
  EXPECT_EQ(s.next("ask").value(), false);
  EXPECT_EQ(s.next("confirm").error(), "broken");
  EXPECT_TRUE(s.next("message").ok());  // a message needs no answer
  EXPECT_FALSE(DialogScript::parse("[true]").ok());
  EXPECT_FALSE(DialogScript::parse("{").ok());
  EXPECT_EQ(scripted_question_answer(Json("yes")).error(), "the scripted answer of a question must be true or false");
}

TEST(ScriptedDialogs, AnswerFromTheFileAndLogWhatTheyShow) {
  TempFolder folder;
  std::filesystem::path script = folder.path() / "dialogs.json";
  std::filesystem::path log_file = folder.path() / "test.log";
  write_text(script, R"({"ask": [true]})");
  ScriptedDialogs dialogs(script);
  std::vector<std::string> answers;
  auto record = [&](const std::string& text) { answers.push_back(text); };

  log::set_stdout(false);
  ASSERT_TRUE(log::open_file(log_file));
  QuestionDialog question;
  question.title = "Quillbox";
  question.message = "Go on?";
  dialogs.ask(question, [&](Result<bool> r) { record(r.ok() ? (r.value() ? "yes" : "no") : r.error()); });
  dialogs.ask(question, [&](Result<bool> r) { record(r.ok() ? (r.value() ? "yes" : "no") : r.error()); });
  // A new text starts over.
  write_text(script, R"({"ask": [false], "save": "/tmp/x.png"})");
  dialogs.ask(question, [&](Result<bool> r) { record(r.ok() ? (r.value() ? "yes" : "no") : r.error()); });
  dialogs.save(SaveDialog{}, [&](Result<std::optional<std::string>> r) { record(r.ok() ? r.value().value_or("null") : r.error()); });
  MessageDialog message;
  message.title = "Quillbox";
  message.message = "x \"quoted\" {}";
  dialogs.message(message, [&](Status s) { record(s.ok() ? "closed" : s.error()); });
  std::filesystem::remove(script);
  dialogs.message(message, [&](Status s) { record(s.ok() ? "closed" : s.error()); });
  log::close_file();
  log::set_stdout(true);

  EXPECT_EQ(answers, (std::vector<std::string>{"yes", "no scripted answer left for the ask dialog", "no", "/tmp/x.png",
                                               "closed", "cannot read the dialog script " + script.string()}));
  std::string logged = read_text(log_file);
  EXPECT_NE(logged.find(R"([INFO][quillbox_lib] [DIALOG] Scripted ask dialog: {"kind":"info","message":"Go on?","title":"Quillbox"})"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(R"([DIALOG] Scripted message dialog: {"kind":"info","message":"x \"quoted\" {}","title":"Quillbox"})"),
            std::string::npos)
      << logged;
}

TEST(ScriptedDialogs, TheScriptReplacesTheDialogsUnderAutomationOnly) {
  TempFolder folder;
  const std::string script = (folder.path() / "dialogs.json").string();
  write_text(script, R"({"ask": true})");
  struct Case {
    const char* automation;
    std::string script;
    bool scripted;
  };
  for (const Case& c : {Case{"1", script, true}, Case{"", script, false}, Case{"0", script, false},
                        Case{"true", script, false}, Case{"1", "", false}}) {
    ScopedEnv automation("QUILLBOX_AUTOMATION", c.automation);
    ScopedEnv named(kDialogScriptVariable, c.script);
    auto dialogs = scripted_dialogs_under_automation();
    ASSERT_EQ(dialogs != nullptr, c.scripted) << "automation '" << c.automation << "', script '" << c.script << "'";
    if (!dialogs) continue;
    std::optional<bool> answer;
    dialogs->ask(QuestionDialog{}, [&](Result<bool> r) { answer = r.ok() && r.value(); });
    EXPECT_EQ(answer, true);  // answered from the file, at once
  }
}

}  // namespace
}  // namespace qb
