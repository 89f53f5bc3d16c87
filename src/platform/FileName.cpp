#include "platform/FileName.h"

namespace platform {

std::optional<std::string> PlainFileNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name stands for a folder, not a file";
  for (const char c : name) {
    if (c == '\0') return "the name holds a NUL character";
    if (c == '/' || c == '\\') return std::string("the name holds \"") + c + "\", which separates folders";
  }
  return std::nullopt;
}

}  // namespace platform
