#pragma once
// The names of CP/M files: who a file is (user area, name and type), how
// its name is written (`NAME.TYP`, `U:NAME.TYP`), which characters CP/M
// accepts in a name, and the patterns that select files.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "image/DirEntry.h"

namespace cpm {

// User areas 0 to 15 hold files; any other byte 0 but 0xE5 is no file.
inline constexpr int kMaxUser = 15;

// A file on the disk: its user area and its 11 name and type bytes with
// bit 7 cleared (bit 7 holds attributes, not part of the character). All
// directory entries with the same FileName are one file. They order by
// user, then by name and type as the directory holds them (padded with
// spaces), so "A.TXT" comes before "AB.TXT".
struct FileName {
  std::uint8_t User = 0;
  std::array<std::uint8_t, image::kNameBytes + image::kTypeBytes> Bytes{};

  static FileName Of(image::DirEntryView entry);

  // "NAME.TYP": each part without its trailing spaces, no dot when the type
  // is empty, the 7-bit characters as they stand (spaces inside a part and
  // control characters included).
  std::string Name() const;
  // "U:NAME.TYP".
  std::string Qualified() const;

  auto operator<=>(const FileName&) const = default;
};

// A name for a terminal: every character below 0x20, and 0x7F, shown as
// "?", as `ls -q` does, so that no name can move the cursor or change the
// terminal's state, and the shown name, used as a pattern, still selects
// the file.
std::string Printable(std::string_view name);

// Whether CP/M accepts the 7-bit character `c` in a name or type: not
// below 0x20, not lower case, none of * , . : ; < = > ? [ ], and no space
// as the first character of the name (`first`).
bool IsNameCharacter(std::uint8_t c, bool first);

// 'l', or 0x01 for a character that does not print.
std::string ShownCharacter(std::uint8_t c);

class PatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why `name` ("NAME.TYP", or "NAME" without a type; any case) cannot be
// the name of a new file, or nothing when it can: the name empty or longer
// than 8 characters, the type longer than 3, a second dot, a space (CP/M
// pads names with spaces, so one would change the name), or a character
// IsNameCharacter refuses once lower case is made upper case (bytes from
// 0x80 on too).
std::optional<std::string> NameProblem(std::string_view name);

// The same with what kind of problem it is, for a caller that answers
// each kind in its own way (a file system: a name too long is not a bad
// name).
struct NameFault {
  enum class Kind { Empty, SecondDot, TooLong, Space, BadCharacter };
  Kind What;
  std::string Text;
};
std::optional<NameFault> FindNameFault(std::string_view name);

// The file `name` (NameProblem finds nothing in it) of user area `user`,
// upper-cased.
FileName MakeFileName(int user, std::string_view name);

// "[U:]NAME.TYP" as a command names one file, without `*` or `?`: U is 0
// to 15, `defaultUser` without it. Throws PatternError with the reason.
FileName ParseFileName(std::string_view text, int defaultUser);

// `[U:]NAME.TYP` with `*` (any characters, none included) and `?` (one
// character), matched without regard to case against a file's `NAME.TYP`;
// a file without a type also answers to `NAME`, so that `*.*` selects every
// file as CP/M users expect. U is a user number 0 to 15; without it the
// pattern means user 0, as with cpmtools. `U:` alone selects every file of
// that user area.
class Pattern {
 public:
  // Throws PatternError with the reason.
  static Pattern Parse(std::string_view text);

  bool Matches(const FileName& file) const;
  int User() const { return user_; }
  const std::string& Text() const { return text_; }

 private:
  Pattern(std::string text, int user, std::string glob) : text_(std::move(text)), user_(user), glob_(std::move(glob)) {}

  std::string text_;
  int user_ = 0;
  std::string glob_;  // upper-cased
};

}  // namespace cpm
