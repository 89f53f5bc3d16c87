/*
 * Pins down how CP/M names are padded, shown, ordered, matched and made from typed text. Most
 * tests walk a table of cases, with SCOPED_TRACE naming the row that failed. The tests of
 * printing, ordering and matching build their input with the helper below, which puts raw
 * directory bytes into a FileName without going through the parser. Thus damaged or lower-case
 * names can be tried too, although the parsing functions would refuse or upper-case them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpm/Names.h"

namespace {

cpm::FileName Name(int user, const std::string& nameAndType) {
  cpm::FileName name;
  name.User = static_cast<std::uint8_t>(user);
  for (std::size_t i = 0; i < name.Bytes.size(); ++i) {
    // Short input is filled up with spaces, so "A       Z" gets the type "Z  "; bytes beyond the
    // array are dropped. Nothing is upper-cased or refused here.
    name.Bytes[i] = i < nameAndType.size() ? static_cast<std::uint8_t>(nameAndType[i]) : ' ';
  }
  return name;
}

TEST(CpmFileNameTest, WritesNameAndTypeWithoutPaddingAndADotOnlyBeforeAType) {
  struct Case {
    std::string Bytes;  // 11 name and type bytes
    std::string Name;
  } const cases[] = {
      {"HELLO   COM", "HELLO.COM"},
      {"README     ", "README"},
      {"A B     T X", "A B.T X"},  // spaces inside a part stay
      {"ABCDEFGHIJK", "ABCDEFGH.IJK"},
      {"        TXT", ".TXT"},
      {"           ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bytes);
    EXPECT_EQ(Name(0, c.Bytes).Name(), c.Name);
    // The user number is put in front even where it is followed by nothing: the all-blank name
    // gives "7:".
    EXPECT_EQ(Name(7, c.Bytes).Qualified(), "7:" + c.Name);
  }
}

TEST(CpmFileNameTest, OfAnEntryDropsTheAttributeBitsOfEveryByte) {
  image::DirEntryBytes entry;
  // 0xC3 is 'C' (0x43) and 0xD8 is 'X' (0x58), each with bit 7 set. The first literal is split
  // because a D straight after \xC3 would be read as a further hex digit.
  entry.Edit().SetUser(3).SetName(
      "AB\xC3"
      "D",
      "T\xD8T");
  const cpm::FileName name = cpm::FileName::Of(entry.View());
  EXPECT_EQ(name.User, 3);
  EXPECT_EQ(name.Name(), "ABCD.TXT");
}

TEST(CpmFileNameTest, OrdersByUserThenByThePaddedNameAndType) {
  // The order is that of the padded bytes, not of the printed text: after the A a space (0x20)
  // sorts before '!' (0x21), whereas in "A.Z" and "A!.B" the '.' (0x2E) would come after it. User
  // 1 goes last although its name would sort earlier.
  std::vector<cpm::FileName> names = {Name(1, "A       TXT"), Name(0, "AB      TXT"), Name(0, "A       Z"),
                                      Name(0, "A!      B")};
  std::sort(names.begin(), names.end());
  std::vector<std::string> order;
  for (const auto& name : names) order.push_back(name.Qualified());
  EXPECT_EQ(order, (std::vector<std::string>{"0:A.Z", "0:A!.B", "0:AB.TXT", "1:A.TXT"}));
}

TEST(CpmFileNameTest, PrintableShowsControlCharactersAsQuestionMarks) {
  // The length 12 is given because the text holds a zero byte, at which a string made from the
  // bare literal would end. The split keeps \x01 and B from being read as the one byte 0x1B.
  EXPECT_EQ(cpm::Printable(std::string("A\x01"
                                       "B\x1B[2J\x7F.T\x00X",
                                       12)),
            "A?B?[2J?.T?X");
  // '~' (0x7E) is the last character before 0x7F, which the case above shows as '?'.
  EXPECT_EQ(cpm::Printable("PLAIN~.TXT"), "PLAIN~.TXT");
}

// What fsck.cpm of cpmtools accepts in a name, character by character.
TEST(CpmFileNameTest, NameCharactersAreThoseFsckAccepts) {
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const bool refused = c < 0x20 || (c >= 'a' && c <= 'z') ||
                         std::string("*,.:;<=>?[]").find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(cpm::IsNameCharacter(static_cast<std::uint8_t>(c), false), !refused);
    // The flag matters for the space alone: 0x20 is accepted with false and refused with true.
    // 0x7F is accepted either way.
    EXPECT_EQ(cpm::IsNameCharacter(static_cast<std::uint8_t>(c), true), !refused && c != ' ');
  }
}

TEST(CpmPatternTest, MatchesLikeAShellWithoutCaseAndNamesWithoutTypeAsNameDot) {
  struct Case {
    std::string Pattern;
    int User;
    std::string File;  // 11 name and type bytes
    bool Matches;
  } const cases[] = {
      {"HELLO.COM", 0, "HELLO   COM", true},
      {"hello.com", 0, "HELLO   COM", true},
      {"HELLO.COM", 0, "hello   com", true},
      {"HELLO.COM", 5, "HELLO   COM", false},  // no U: means user 0
      {"5:HELLO.COM", 5, "HELLO   COM", true},
      {"05:HELLO.COM", 5, "HELLO   COM", true},
      {"5:HELLO.COM", 0, "HELLO   COM", false},
      {"5:", 5, "ANY     TXT", true},
      {"*", 0, "HELLO   COM", true},
      {"*", 0, "README     ", true},
      {"*.*", 0, "README     ", true},
      {"*.*", 0, "HELLO   COM", true},
      {"README", 0, "README     ", true},
      {"README.", 0, "README     ", true},
      {"README", 0, "README  TXT", false},
      {"READ*", 0, "README  TXT", true},
      {"*.COM", 0, "HELLO   COM", true},
      {"*.COM", 0, "HELLO   CO ", false},
      {"H?LLO.COM", 0, "HALLO   COM", true},
      {"H?LLO.COM", 0, "HLLO    COM", false},
      {"?.*", 0, "AB      TXT", false},
      {"*O*O*", 0, "FOO     BOO", true},
      {"*X", 0, "HELLO   COM", false},
      {"A B.TXT", 0, "A B     TXT", true},
      {"A?B.TXT", 0,
       "A\x01"
       "B     TXT",
       true},                            // as `ls` shows it
      {"A.B*", 0, "A.B        ", true},  // a damaged name with a dot in it
  };
  for (const Case& c : cases) {
    // The user belongs in the trace, since the same pattern and file occur under users 0 and 5
    // with opposite results.
    SCOPED_TRACE(c.Pattern + " against " + std::to_string(c.User) + ":" + c.File);
    // A star also runs across the dot, so "READ*" takes README.TXT, while '?' stands for exactly
    // one character.
    EXPECT_EQ(cpm::Pattern::Parse(c.Pattern).Matches(Name(c.User, c.File)), c.Matches);
  }
}

TEST(CpmPatternTest, RefusesUserNumbersOutside0To15AndEmptyPatterns) {
  struct Case {
    std::string Pattern;
    std::string Reason;
  } const cases[] = {
      {"16:A.TXT", "the user number before \":\" must be 0 to 15"},
      {"A:B.TXT", "the user number before \":\" must be 0 to 15"},
      {":B.TXT", "the user number before \":\" must be 0 to 15"},
      {"123:B.TXT", "the user number before \":\" must be 0 to 15"},
      {"-1:B.TXT", "the user number before \":\" must be 0 to 15"},
      {"1:2:B", "a name holds no \":\""},
      {"", "the pattern is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pattern);
    try {
      cpm::Pattern::Parse(c.Pattern);
      // Reached only if Parse did not throw; without it a pattern wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "taken";
    } catch (const cpm::PatternError& error) {
      EXPECT_EQ(error.what(), "bad pattern \"" + c.Pattern + "\": " + c.Reason);
    }
  }
}

// A pattern of many stars against a long mismatch must not take
// exponential time (a test of minutes, not of speed).
TEST(CpmPatternTest, ManyStarsStayCheap) {
  const cpm::Pattern pattern = cpm::Pattern::Parse("*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B");
  // The name holds no B, so a matcher that retried every star would go through all the ways of
  // sharing out the A's before giving up.
  EXPECT_FALSE(pattern.Matches(Name(0, "AAAAAAAAAAA")));
}

TEST(CpmFileNameTest, NewNamesAreUpperCased8Dot3NamesOfCharactersCpmAccepts) {
  struct Case {
    std::string Name;
    std::string Problem;    // empty for a name a file can have
    // The default lets the rows of refused names leave this out; it is read only when there is no
    // problem.
    std::string Made = "";  // its NAME.TYP
  } const cases[] = {
      {"hello.com", "", "HELLO.COM"},
      {"README", "", "README"},
      {"x.", "", "X"},
      {"12345678.abc", "", "12345678.ABC"},
      {"A-B_C!.$$$", "", "A-B_C!.$$$"},
      {"123456789.a", "the name has 9 characters, CP/M takes at most 8"},
      {"a.text", "the type has 4 characters, CP/M takes at most 3"},
      {"", "the name is empty"},
      {".profile", "the name is empty"},
      {"a.b.c", "it holds more than one \".\""},
      {"a b", "it holds a space, which CP/M reads as the end of the name"},
      {"a*", "it holds '*', which CP/M does not accept in a name"},
      {"x;y.z", "it holds ';', which CP/M does not accept in a name"},
      {"tab\t", "it holds 0x09, which CP/M does not accept in a name"},
      {"\xC3\xA9", "it holds 0xC3, which CP/M does not accept in a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto problem = cpm::NameProblem(c.Name);
    // No problem counts as the empty string, so one comparison serves accepted and refused names.
    // Where several rules are broken one is reported: ".profile" also has too long a type, but the
    // empty name is what is named.
    EXPECT_EQ(problem.value_or(""), c.Problem);
    if (!problem) {
      EXPECT_EQ(cpm::MakeFileName(4, c.Name).Qualified(), "4:" + c.Made);
    }
  }
  // The second argument is the user for text without a prefix; a prefix such as "15:" overrides
  // it.
  EXPECT_EQ(cpm::ParseFileName("hello.com", 6).Qualified(), "6:HELLO.COM");
  EXPECT_EQ(cpm::ParseFileName("15:a", 6).Qualified(), "15:A");
  EXPECT_THROW(cpm::ParseFileName("16:a", 0), cpm::PatternError);
  // '?' is a wildcard in a pattern, but here the text must name one file.
  EXPECT_THROW(cpm::ParseFileName("a?", 0), cpm::PatternError);
}

}  // namespace
