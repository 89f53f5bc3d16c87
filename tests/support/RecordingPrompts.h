#pragma once
// Prompts for tests: records every prompt in order and answers Confirm
// from a script (Yes when the script has run out, unless told otherwise).

#include <deque>
#include <string>
#include <vector>

#include "platform/Prompts.h"

namespace testing_support {

struct Prompt {
  enum class Kind { Inform, Confirm, Warn };
  Kind kind;
  std::string text;
  bool operator==(const Prompt&) const = default;
};

inline Prompt Inform(std::string text) { return {Prompt::Kind::Inform, std::move(text)}; }
inline Prompt Confirm(std::string text) { return {Prompt::Kind::Confirm, std::move(text)}; }
inline Prompt Warn(std::string text) { return {Prompt::Kind::Warn, std::move(text)}; }

class RecordingPrompts : public platform::Prompts {
 public:
  void Inform(const std::string& text) override { seen.push_back({Prompt::Kind::Inform, text}); }
  bool Confirm(const std::string& text) override {
    seen.push_back({Prompt::Kind::Confirm, text});
    if (answers.empty()) return defaultAnswer;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Warn(const std::string& text) override { seen.push_back({Prompt::Kind::Warn, text}); }

  std::vector<Prompt> seen;
  std::deque<bool> answers;
  bool defaultAnswer = true;
};

}  // namespace testing_support
