#include "testing/fake_dialogs.h"

namespace qb::testing {

void FakeDialogs::answer(std::function<void()> reply) {
  if (hold) held_.push_back(std::move(reply));
  else reply();
}

void FakeDialogs::message(const MessageDialog& dialog, std::function<void(Status)> done) {
  messages.push_back(dialog);
  answer([this, done = std::move(done)] { done(scripted_message_answer(script.next("message"))); });
}

void FakeDialogs::ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) {
  questions.push_back(dialog);
  std::string name(script_name(dialog.buttons));
  answer([this, name, done = std::move(done)] { done(scripted_question_answer(script.next(name))); });
}

void FakeDialogs::save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) {
  saves.push_back(dialog);
  answer([this, done = std::move(done)] { done(scripted_save_answer(script.next("save"))); });
}

int FakeDialogs::answer_held() {
  auto held = std::move(held_);
  held_.clear();
  for (auto& reply : held) reply();
  return static_cast<int>(held.size());
}

}  // namespace qb::testing
