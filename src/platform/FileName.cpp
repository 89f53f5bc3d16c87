/*
 * Checks a name for being empty, then for naming a folder, then for its first path character, and
 * words the one fault found for messages.
 */
#include "platform/FileName.h"

#include <algorithm>

namespace platform {

namespace {

bool IsPathCharacter(char ch) {
  if (ch == '/' || ch == '\\' || ch == '\0') return true;
#ifdef _WIN32
  if (ch == ':') return true;
#endif
  return false;
}

}  // namespace

std::string FileNameFault::CharacterShown() const {
  // Spelled out, since a raw NUL would end the message early wherever it is read as a C string.
  return Character == '\0' ? "a NUL character" : std::string("\"") + Character + "\"";
}

std::optional<FileNameFault> PlainFileNameFault(std::string_view name) {
  if (name.empty()) return FileNameFault{FileNameFault::Kind::Empty};
  if (name == "." || name == "..") return FileNameFault{FileNameFault::Kind::FolderName};
  // The leftmost match is the one reported: for "a/b\c" that is the slash.
  const auto bad = std::find_if(name.begin(), name.end(), IsPathCharacter);
  if (bad != name.end()) return FileNameFault{FileNameFault::Kind::PathCharacter, *bad};
  return std::nullopt;
}

std::string FileNameFault::Text() const {
  switch (What) {
    case Kind::Empty: return "the name is empty";
    case Kind::FolderName: return "the name stands for a folder, not a file";
    case Kind::PathCharacter: break;
  }
  const std::string holds = "the name holds " + CharacterShown();
  // A colon gets no addition, so on Windows "a:b" gives only: the name holds ":".
  return Character == '/' || Character == '\\' ? holds + ", which separates folders" : holds;
}

std::optional<std::string> PlainFileNameProblem(std::string_view name) {
  const std::optional<FileNameFault> fault = PlainFileNameFault(name);
  if (!fault) return std::nullopt;
  return fault->Text();
}

}  // namespace platform
