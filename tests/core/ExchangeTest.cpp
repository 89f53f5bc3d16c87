/*
 * Checks the conversion of text and file names between PETSCII and CP/M. Text tests feed byte
 * strings through one converter and compare both the result and the report of characters without a
 * counterpart; the round-trip test chains the two converters, so each must accept what the other
 * writes. Name tests cover both directions and the printable form of a CBM name. Most tests walk a
 * table of cases, with a trace naming the failing one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbm/Files.h"
#include "cbm/Petscii.h"
#include "exchange/Names.h"
#include "exchange/Text.h"

namespace {

using cbm::Charset;
using exchange::Unmatched;

// Bytes and Text copy byte for byte without any character conversion, so codes from 0x80 on reach
// the converters unchanged.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// CP/M text as it ends: a ^Z, and the record filled with ^Z.
std::string CpmEnded(const std::string& text) {
  std::string ended = text + '\x1A';
  // Rounds up to whole records after the first ^Z is added: empty text gives 128 bytes, 127
  // characters also give 128, and 128 characters give 256, since the mark needs a record of its
  // own.
  ended.resize((ended.size() + 127) / 128 * 128, '\x1A');
  return ended;
}

TEST(ExchangeTextTest, PetsciiBecomesCpmTextInEitherCharacterSet) {
  // Literals are split after an escape such as \xC8 because a following E would be read as another
  // hex digit. A ^Z inside the PETSCII text must become a question mark, as CpmTextToPetscii would
  // otherwise take it for the end of the text.
  struct Case {
    const char* What;
    std::string Petscii;
    Charset Set;
    std::string Cpm;  // before its end
    std::vector<Unmatched::Character> Missing;
  } const cases[] = {
      {"lower case, shifted capitals", "hELLO, wORLD!\r", Charset::UpperLower, "Hello, World!\r\n", {}},
      {"capitals as the C64 types them",
       "\xC8"
       "ELLO\r",
       Charset::UpperLower,
       "Hello\r\n",
       {}},
      {"the upper-case set", "HELLO 64\r", Charset::UpperGraphics, "HELLO 64\r\n", {}},
      {"digits and punctuation",
       " !\"#$%&'()*+,-./0123456789:;<=>?@[]\r",
       Charset::UpperLower,
       " !\"#$%&'()*+,-./0123456789:;<=>?@[]\r\n",
       {}},
      {"the arrows", "\x5E\x5F", Charset::UpperLower, "^_", {}},
      {"no line end at the end", "A\rB", Charset::UpperLower, "a\r\nb", {}},
      {"empty lines", "\r\r", Charset::UpperLower, "\r\n\r\n", {}},
      {"nothing", "", Charset::UpperLower, "", {}},
      {"the pound sign", "1\x5C", Charset::UpperLower, "1?", {{1, 0x5C}}},
      {"graphics in the upper-case set",
       "A\xC1"
       "B",
       Charset::UpperGraphics,
       "A?B",
       {{1, 0xC1}}},
      {"control codes",
       "\x93"
       "A\x0A\x1A",
       Charset::UpperLower,
       "?a??",
       {{0, 0x93}, {2, 0x0A}, {3, 0x1A}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const exchange::Converted out = exchange::PetsciiToCpmText(Bytes(c.Petscii), c.Set);
    EXPECT_EQ(Text(out.Bytes), CpmEnded(c.Cpm));
    EXPECT_EQ(out.Missing.First, c.Missing);
    // Count equals the length of First only while a case has no more than kFirstKept misses; the
    // cases here have three at most.
    EXPECT_EQ(out.Missing.Count, c.Missing.size());
  }
}

TEST(ExchangeTextTest, CpmTextBecomesPetsciiUpToItsEnd) {
  struct Case {
    const char* What;
    std::string Cpm;
    Charset Set;
    std::string Petscii;
    // A miss does not always turn into a question mark: in the upper-case set the i of "Hi"
    // becomes a capital I, yet is still reported at offset 1.
    std::vector<Unmatched::Character> Missing;
  } const cases[] = {
      {"CR LF",
       "Hello, World!\r\n",
       Charset::UpperLower,
       "\xC8"
       "ELLO, \xD7ORLD!\r",
       {}},
      {"LF alone and CR alone", "a\nb\rc", Charset::UpperLower, "A\rB\rC", {}},
      {"the end mark and what follows",
       "end\r\n\x1A"
       "junk\x1A\x1A",
       Charset::UpperLower,
       "END\r",
       {}},
      {"no end mark", "x", Charset::UpperLower, "X", {}},
      {"the upper-case set", "HELLO\r\n", Charset::UpperGraphics, "HELLO\r", {}},
      {"lower case in the upper-case set", "Hi", Charset::UpperGraphics, "HI", {{1, 'i'}}},
      {"what PETSCII lacks", "a\\b\tc~", Charset::UpperLower, "A?B?C?", {{1, '\\'}, {3, '\t'}, {5, '~'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const exchange::Converted out = exchange::CpmTextToPetscii(Bytes(c.Cpm), c.Set);
    EXPECT_EQ(Text(out.Bytes), c.Petscii);
    EXPECT_EQ(out.Missing.First, c.Missing);
    EXPECT_EQ(out.Missing.Count, c.Missing.size());
  }
}

TEST(ExchangeTextTest, NamesTheFirstFewCharactersWithoutACounterpartAndCountsThemAll) {
  // Twelve pound signs must outnumber kFirstKept for the limit to show.
  const exchange::Converted out = exchange::PetsciiToCpmText(Bytes(std::string(12, '\x5C')), Charset::UpperLower);
  EXPECT_EQ(out.Missing.Count, 12u);
  // Has to stop the test on failure, because back() on an empty vector is undefined.
  ASSERT_EQ(out.Missing.First.size(), Unmatched::kFirstKept);
  EXPECT_EQ(out.Missing.First.back().Offset, Unmatched::kFirstKept - 1);
}

// Plain text goes across and back unchanged, from either side, at record
// boundaries too.
TEST(ExchangeTextTest, PlainTextRoundTripsExactly) {
  std::string petscii;
  for (int c = 0x20; c <= 0x5F; ++c) {
    // The pound sign at 0x5C has no CP/M counterpart and would come back as a question mark.
    if (c != 0x5C) petscii += static_cast<char>(c);
  }
  // Capitals are taken from 0xC1 to 0xDA only. The codes from 0x61 also read as capitals, but the
  // way back writes the 0xC1 form, so they would not return unchanged.
  for (int c = 0xC1; c <= 0xDA; ++c) petscii += static_cast<char>(c);
  petscii += '\r';
  std::string upperOnly;
  for (int c = 0x20; c <= 0x5F; ++c) {
    if (c != 0x5C) upperOnly += static_cast<char>(c);
  }
  upperOnly += '\r';
  // The lengths sit around a record end: 127 letters and ^Z fill one record exactly, while 126
  // letters with CR LF fill it before the ^Z, which opens a second.
  const struct {
    std::string Petscii;
    Charset Set;
  } cases[] = {
      {petscii, Charset::UpperLower},
      {upperOnly, Charset::UpperGraphics},
      {std::string(127, 'A'), Charset::UpperLower},
      {std::string(126, 'A') + "\r", Charset::UpperLower},
      {std::string(128, 'B') + "\r\r", Charset::UpperGraphics},
      {"", Charset::UpperLower},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Petscii);
    const exchange::Converted cpm = exchange::PetsciiToCpmText(Bytes(c.Petscii), c.Set);
    EXPECT_EQ(cpm.Missing.Count, 0u);
    EXPECT_EQ(cpm.Bytes.size() % exchange::kCpmRecord, 0u);
    const exchange::Converted back = exchange::CpmTextToPetscii(cpm.Bytes, c.Set);
    EXPECT_EQ(back.Missing.Count, 0u);
    EXPECT_EQ(Text(back.Bytes), c.Petscii);
    // And from the CP/M side: its text up to the end mark comes back.
    const exchange::Converted again = exchange::PetsciiToCpmText(back.Bytes, c.Set);
    // Compares the padding too, so the second pass must end in the same number of records.
    EXPECT_EQ(again.Bytes, cpm.Bytes);
  }
}

// The last dot splits off a type only if one to three letters or digits follow and a name precedes
// it. Otherwise the dot is dropped, the rest joins the name and the CBM file type supplies the
// ending: NOTES.LONG becomes NOTESLONG, cut to NOTESLON, plus SEQ. A name with no usable character
// becomes FILE.
TEST(ExchangeNamesTest, ACbmNameBecomesAnEightThreeName) {
  struct Case {
    std::string Cbm;
    cbm::FileType Type;
    std::string Cpm;
  } const cases[] = {
      {"HELLO", cbm::FileType::Prg, "HELLO.PRG"},
      {"MY LETTER", cbm::FileType::Seq, "MYLETTER.SEQ"},
      {"README.TXT", cbm::FileType::Seq, "README.TXT"},
      {"a.b.doc", cbm::FileType::Seq, "AB.DOC"},
      {"\xC8"
       "ello",
       cbm::FileType::Usr, "HELLO.USR"},
      {"VERY LONG FILENAME", cbm::FileType::Prg, "VERYLONG.PRG"},
      {"GAME.V2", cbm::FileType::Prg, "GAME.V2"},
      {"NOTES.LONG", cbm::FileType::Seq, "NOTESLON.SEQ"},  // no type of four
      {".TXT", cbm::FileType::Seq, "TXT.SEQ"},             // nothing before the dot
      {"IT'S-1!", cbm::FileType::Rel, "ITS1.REL"},
      {"\x93\xA0\xB0", cbm::FileType::Prg, "FILE.PRG"},
      {"DATA.T-X", cbm::FileType::Seq, "DATATX.SEQ"},
      {"OLD", cbm::FileType::Del, "OLD.DEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cbm);
    EXPECT_EQ(exchange::CpmNameFor(c.Cbm, static_cast<std::uint8_t>(c.Type)), c.Cpm);
  }
}

TEST(ExchangeNamesTest, ACpmNameBecomesTheSameNameInPetscii) {
  struct Case {
    std::string Cpm;
    std::string Cbm;
  } const cases[] = {
      {"HELLO.TXT", "HELLO.TXT"}, {"A1-B.$$$", "A1-B.$$$"},   {"NOTYPE", "NOTYPE"},
      {"lower.txt", "LOWER.TXT"}, {"Q\"UOTE.\\", "Q-UOTE.-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cpm);
    const std::string cbmName = exchange::CbmNameFor(c.Cpm);
    EXPECT_EQ(cbmName, c.Cbm);
    // Every character of the new name must print as itself, so the name shown equals the name
    // stored.
    EXPECT_EQ(cbm::ShownName(cbmName), c.Cbm);
  }
}

TEST(ExchangeNamesTest, ShownNamesArePrintableAscii) {
  EXPECT_EQ(cbm::ShownName("HELLO"), "HELLO");
  // Case is the reverse of the UpperLower text conversion: 0x49 shows as a capital, while 0xC8 and
  // 0x61 show as small letters.
  EXPECT_EQ(cbm::ShownName("\xC8"
                           "I\x61"),
            "hIa");
  EXPECT_EQ(cbm::ShownName("A\rB\x93\x5C"), "A?B??");
}

}  // namespace
