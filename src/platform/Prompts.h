#pragma once
// The modal prompts through which commands talk to the user. Texts are UTF-8;
// a "\r\n" inside a text starts a new line.

#include <string>

namespace platform {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A box with the text and an OK button, no icon.
  virtual void Inform(const std::string& text) = 0;
  // Yes and No, Yes the default; true only when Yes was pressed.
  virtual bool Confirm(const std::string& text) = 0;
  // A warning with an exclamation mark and an OK button.
  virtual void Warn(const std::string& text) = 0;
};

}  // namespace platform
