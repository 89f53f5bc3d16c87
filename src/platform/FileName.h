#pragma once
// The one rule for the names the programs give host files: a name is a
// plain file name when the host takes it as a file inside a folder, and
// nothing else. Each front end says in its own words why a name is not.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why the host would not take a name as that of a file inside a folder.
struct FileNameFault {
  enum class Kind {
    Empty,          // no name at all
    FolderName,     // "." or "..", which name folders
    PathCharacter,  // a folder separator here or on other hosts, or a NUL
  };
  Kind What;
  // For PathCharacter: the first such character of the name.
  char Character = '\0';

  // The character as a message shows it: "\"/\"" or "a NUL character".
  std::string CharacterShown() const;
  // Why, in words: "the name is empty", "the name stands for a folder, not
  // a file", "the name holds "/", which separates folders", "the name holds
  // a NUL character".
  std::string Text() const;
};

// What keeps `name` from being a plain file name: it is empty, "." or "..",
// or it holds "/" or "\" (a folder separator here or on other hosts, so
// that a name means the same file everywhere), ":" where the host reads it
// as a drive, or a NUL, which would cut the name short. Nothing for a plain
// file name.
std::optional<FileNameFault> PlainFileNameFault(std::string_view name);

// The same as the fault's Text.
std::optional<std::string> PlainFileNameProblem(std::string_view name);

}  // namespace platform
