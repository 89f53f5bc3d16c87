// The listing's text helpers: padding that never cuts, and the disk's 8-bit
// characters as UTF-8.
#include "text/Text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "c64reader/DiskText.h"

namespace {

TEST(Text, PadFillsToTheWidthAndNeverCuts) {
  struct PadCase {
    std::string Text;
    int Width;
    std::string Left;   // PadLeft
    std::string Right;  // PadRight
  };
  const PadCase cases[] = {
      {"", 0, "", ""},
      {"", 3, "   ", "   "},
      {"128", 6, "   128", "128   "},
      {"37888", 6, " 37888", "37888 "},
      {"BIG.DAT", 7, "BIG.DAT", "BIG.DAT"},
      {"1011840", 6, "1011840", "1011840"},
      {"ABCDEFGH.TXT", 3, "ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      {"x", -1, "x", "x"},
      // Widths count disk characters, one byte each, also from 0x80 on.
      {"\xD4\xD8", 4, "  \xD4\xD8", "\xD4\xD8  "},
      {" a ", 5, "   a ", " a   "},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE("\"" + c.Text + "\" in " + std::to_string(c.Width));
    std::string left = "|";
    std::string right = "|";
    text::PadLeft(left, c.Text, c.Width);
    text::PadRight(right, c.Text, c.Width);
    EXPECT_EQ(left, "|" + c.Left);
    EXPECT_EQ(right, "|" + c.Right);
  }
}

TEST(Text, DiskTextToUtf8MapsCodePage1252) {
  struct MapCase {
    std::string Disk;
    std::string Utf8;
  };
  const MapCase cases[] = {
      {"", ""},
      {"AB.C ?*~", "AB.C ?*~"},
      {std::string("\0\x1F\x7F", 3), std::string("\0\x1F\x7F", 3)},
      {"\x80", "\xE2\x82\xAC"},  // euro sign
      {"\x8A", "\xC5\xA0"},      // S with caron
      {"\x99", "\xE2\x84\xA2"},  // trade mark sign
      {"\x9F", "\xC5\xB8"},      // Y with diaeresis
      {"\xA0", "\xC2\xA0"},      // no-break space, not a space
      {"\xD4\xD8", "\xC3\x94\xC3\x98"},
      {"\xFF", "\xC3\xBF"},
      // The bytes the code page leaves undefined stand for themselves.
      {"\x81", "\xC2\x81"},
      {"\x8D", "\xC2\x8D"},
      {"\x8F", "\xC2\x8F"},
      {"\x90", "\xC2\x90"},
      {"\x9D", "\xC2\x9D"},
      {"FILE.\xD4XT", "FILE.\xC3\x94XT"},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.Utf8);
    EXPECT_EQ(c64reader::DiskTextToUtf8(c.Disk), c.Utf8);
  }
}

// The host's own converter for code page 1252 as a second opinion on every
// byte it defines.
std::string HostCp1252ToUtf8(unsigned char byte) {
  const iconv_t converter = iconv_open("UTF-8", "CP1252");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "no converter";
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inPlace = in;
  char* outPlace = out;
  std::size_t inLeft = 1;
  std::size_t outLeft = sizeof out;
  const std::size_t done = iconv(converter, &inPlace, &inLeft, &outPlace, &outLeft);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return "undefined";
  return std::string(out, sizeof out - outLeft);
}

// Decodes well-formed UTF-8 into code points; -1 marks a malformed sequence.
std::vector<long> CodePoints(const std::string& utf8) {
  std::vector<long> points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
    if (length == 0 || i + length > utf8.size()) return {-1};
    long point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return {-1};
      point = (point << 6) | (next & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

TEST(Text, EveryDiskByteIsOneCharacterAndTheMappingCanBeUndone) {
  const std::set<int> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  std::set<long> seen;
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string utf8 = c64reader::DiskTextToUtf8(std::string(1, static_cast<char>(byte)));
    const std::vector<long> points = CodePoints(utf8);
    ASSERT_EQ(points.size(), 1u) << "not one well-formed character";
    seen.insert(points[0]);
    if (undefined.count(byte) != 0) {
      EXPECT_EQ(points[0], byte);
    } else {
      EXPECT_EQ(utf8, HostCp1252ToUtf8(static_cast<unsigned char>(byte)));
    }
  }
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
