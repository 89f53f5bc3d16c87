/*
 * Converts between the 11 name and type bytes of a directory entry and the names people type, and
 * matches patterns against files. Typed names and directory entries both end up in FileName::Of,
 * so the two can be compared byte by byte. ParseFileName splits off the user number, has
 * NameProblem judge the rest and only then calls MakeFileName, which checks nothing itself. A
 * Pattern is held to looser rules: only its user number, a second colon and emptiness are checked
 * before Matches uses it.
 */
#include "cpm/Names.h"

#include <algorithm>
#include <vector>

#include "text/Text.h"

namespace cpm {

namespace {

constexpr std::uint8_t kSeven = 0x7F;

// For a field of nothing but spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the
// whole text is erased and the result is empty.
std::string Trimmed(const std::uint8_t* bytes, int count) {
  std::string text(bytes, bytes + count);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Changes ASCII letters only, whatever the locale; bytes from 0x80 on pass through as they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCased(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
  return upper;
}

// The user number before a ":", 0 to 15, or nothing for anything else.
std::optional<int> UserNumber(std::string_view number) {
  // The limit of two characters also keeps std::stoi within range. "07" gives 7, while "16", "007"
  // and an empty number give nothing.
  const bool digits = !number.empty() && number.size() <= 2 &&
                      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(std::string(number)) > kMaxUser) return std::nullopt;
  return std::stoi(std::string(number));
}

constexpr const char* kBadUser = "the user number before \":\" must be 0 to 15";

}  // namespace

FileName FileName::Of(image::DirEntryView entry) {
  FileName name;
  name.User = entry.User();
  const auto bytes = entry.NameAndType();
  // Without the mask, setting an attribute would make the entry another file: a 'T' stored as 0xD4
  // has to compare equal to 0x54.
  std::transform(bytes.begin(), bytes.end(), name.Bytes.begin(), [](std::uint8_t b) { return b & kSeven; });
  return name;
}

std::string FileName::Name() const {
  std::string text = Trimmed(Bytes.data(), image::kNameBytes);
  const std::string type = Trimmed(Bytes.data() + image::kNameBytes, image::kTypeBytes);
  if (!type.empty()) text += '.' + type;
  return text;
}

std::string FileName::Qualified() const { return std::to_string(User) + ":" + Name(); }

std::string Printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    // Where char is signed, a byte from 0x80 on would be negative and pass for a control
    // character; the cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

bool IsNameCharacter(std::uint8_t c, bool first) {
  // Only 7-bit characters come here; DEL (0x7F) is one CP/M takes.
  if (c < 0x20 || c > kSeven) return false;
  if (c == ' ') return !first;
  if (c >= 'a' && c <= 'z') return false;
  constexpr std::string_view kRefused = "*,.:;<=>?[]";
  return kRefused.find(static_cast<char>(c)) == std::string_view::npos;
}

std::string ShownCharacter(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  return text::Hex(c);
}

std::optional<std::string> NameProblem(std::string_view name) {
  std::optional<NameFault> fault = FindNameFault(name);
  if (!fault) return std::nullopt;
  return std::move(fault->Text);
}

// The checks run in a fixed order and the first fault wins: ".TXT" is Empty, "A.B.C" is SecondDot.
// "NAME." passes, as its type is merely empty.
std::optional<NameFault> FindNameFault(std::string_view name) {
  using Kind = NameFault::Kind;
  const std::string upper = UpperCased(name);
  const std::size_t dot = upper.find('.');
  const std::string_view base = std::string_view(upper).substr(0, dot);
  // base and type are views into upper, which must outlive them. Without a dot, dot + 1 would wrap
  // to 0 and make the whole name its own type.
  const std::string_view type = dot == std::string::npos ? std::string_view() : std::string_view(upper).substr(dot + 1);
  if (base.empty()) return NameFault{Kind::Empty, "the name is empty"};
  if (type.find('.') != std::string_view::npos) return NameFault{Kind::SecondDot, "it holds more than one \".\""};
  if (base.size() > image::kNameBytes) {
    return NameFault{Kind::TooLong,
                     "the name has " + std::to_string(base.size()) + " characters, CP/M takes at most 8"};
  }
  if (type.size() > image::kTypeBytes) {
    return NameFault{Kind::TooLong,
                     "the type has " + std::to_string(type.size()) + " characters, CP/M takes at most 3"};
  }
  for (const std::string_view part : {base, type}) {
    for (const char c : part) {
      // Tested first because IsNameCharacter, called with first false, accepts a space.
      if (c == ' ') return NameFault{Kind::Space, "it holds a space, which CP/M reads as the end of the name"};
      if (!IsNameCharacter(static_cast<std::uint8_t>(c), false)) {
        return NameFault{Kind::BadCharacter, "it holds " + ShownCharacter(static_cast<std::uint8_t>(c)) +
                                                 ", which CP/M does not accept in a name"};
      }
    }
  }
  return std::nullopt;
}

FileName MakeFileName(int user, std::string_view name) {
  const std::string upper = UpperCased(name);
  // Turns npos into the length, so a name without a dot becomes all base and no type.
  const std::size_t dot = std::min(upper.find('.'), upper.size());
  image::DirEntryBytes entry;
  entry.Edit().SetName(std::string_view(upper).substr(0, dot),
                       dot < upper.size() ? std::string_view(upper).substr(dot + 1) : std::string_view());
  FileName file = FileName::Of(entry.View());
  // Set after Of, which took the user byte of the scratch entry. The range of user is not checked
  // here.
  file.User = static_cast<std::uint8_t>(user);
  return file;
}

FileName ParseFileName(std::string_view text, int defaultUser) {
  const std::string quoted = "bad name \"" + std::string(text) + "\": ";
  int user = defaultUser;
  std::string_view name = text;
  // Splits at the first colon; a second one stays in the name, where NameProblem refuses it.
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const std::optional<int> number = UserNumber(text.substr(0, colon));
    if (!number) throw PatternError(quoted + kBadUser);
    user = *number;
    name = text.substr(colon + 1);
  }
  if (const auto problem = NameProblem(name)) throw PatternError(quoted + *problem);
  return MakeFileName(user, name);
}

Pattern Pattern::Parse(std::string_view text) {
  const std::string quoted = "bad pattern \"" + std::string(text) + "\": ";
  int user = 0;
  std::string_view name = text;
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::optional<int> number = UserNumber(text.substr(0, colon));
    if (!number) throw PatternError(quoted + kBadUser);
    user = *number;
    name = text.substr(colon + 1);
    // Needs its own check, as patterns do not go through NameProblem.
    if (name.find(':') != std::string_view::npos) throw PatternError(quoted + "a name holds no \":\"");
  }
  // "5:" becomes "*" in user area 5, but an empty text without a colon is an error.
  if (name.empty()) {
    if (colon == std::string_view::npos) throw PatternError(quoted + "the pattern is empty");
    name = "*";
  }
  return Pattern(std::string(text), user, UpperCased(name));
}

bool Pattern::Matches(const FileName& file) const {
  if (file.User != user_) return false;
  // The directory can hold lower-case letters, and glob_ is already upper-cased, so both sides
  // must be folded.
  const std::string name = UpperCased(file.Name());
  if (text::GlobMatches(glob_, name)) return true;
  // A file without a type answers to "NAME." as well.
  const bool typeEmpty =
      std::all_of(file.Bytes.begin() + image::kNameBytes, file.Bytes.end(), [](std::uint8_t b) { return b == ' '; });
  // "README" is tried again as "README.", which lets "*.*" select it. A file with a type gets no
  // second try, or "*." would match it too.
  return typeEmpty && text::GlobMatches(glob_, name + '.');
}

}  // namespace cpm
