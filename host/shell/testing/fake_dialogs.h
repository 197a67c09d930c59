#pragma once
// Dialogs of the in-memory backend: answered from a script, each one recorded. With `hold` set, the
// answers wait until the test calls answer_held(), as a person would take their time.

#include <functional>
#include <string>
#include <vector>

#include "services/dialogs.h"

namespace qb::testing {

class FakeDialogs final : public Dialogs {
 public:
  void message(const MessageDialog& dialog, std::function<void(Status)> done) override;
  void ask(const QuestionDialog& dialog, std::function<void(Result<bool>)> done) override;
  void save(const SaveDialog& dialog, std::function<void(Result<std::optional<std::string>>)> done) override;

  // Answers every held dialog, in the order they were shown; answers how many.
  int answer_held();

  DialogScript script;
  bool hold = false;
  std::vector<MessageDialog> messages;
  std::vector<QuestionDialog> questions;
  std::vector<SaveDialog> saves;

 private:
  std::vector<std::function<void()>> held_;
  void answer(std::function<void()> reply);
};

}  // namespace qb::testing
