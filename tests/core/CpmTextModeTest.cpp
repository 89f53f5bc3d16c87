#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpm/TextMode.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The text fed in two pieces split at `at`.
std::string Decoded(const std::string& text, std::size_t at) {
  const std::vector<std::uint8_t> bytes = Bytes(text);
  cpm::TextDecoder decoder;
  std::vector<std::uint8_t> out;
  decoder.Feed(std::span(bytes).first(at), out);
  decoder.Feed(std::span(bytes).subspan(at), out);
  decoder.Finish(out);
  return {out.begin(), out.end()};
}

TEST(CpmTextModeTest, StopsAtTheEndMarkAndTurnsCrLfIntoLfWhereverThePiecesEnd) {
  struct Case {
    std::string Cpm;
    std::string Host;
  } const cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\r\nb\x1A"
       "junk\r\n",
       "a\nb"},
      {"\x1A", ""},
      {"x\ry\r", "x\ry\r"},    // a lone CR stays, at the end too
      {"c\r\r\nd", "c\r\nd"},  // the first CR is lone
      {"e\r\x1A"
       "f",
       "e\r"},  // a CR before the end mark is lone
      {"\n\n", "\n\n"},
      {"\r\n\r\n\r", "\n\n\r"},
      {std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= c.Cpm.size(); ++at) {
      SCOPED_TRACE(testing::Message() << '"' << c.Cpm << "\" split at " << at);
      EXPECT_EQ(Decoded(c.Cpm, at), c.Host);
    }
  }
}

// Text written by us comes back through our own reading as it went in,
// but for CR LF, which reads back as LF.
TEST(CpmTextModeTest, EncodingPutsACrBeforeEachLoneLfAndOneEndMark) {
  struct Case {
    std::string Host;
    std::string Cpm;
  } const cases[] = {
      {"", "\x1A"},
      {"a\nb\n", "a\r\nb\r\n\x1A"},
      {"\n\n", "\r\n\r\n\x1A"},
      {"a\r\nb", "a\r\nb\x1A"},  // a CR LF stays as it is
      {"x\ry\r", "x\ry\r\x1A"},  // a lone CR too
      {"c\r\r\nd", "c\r\r\nd\x1A"},
      {"e\x1A"
       "f",
       "e\x1A"
       "f\x1A"},  // the end mark follows all the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.Host << '"');
    const std::vector<std::uint8_t> encoded = cpm::EncodeText(Bytes(c.Host));
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), c.Cpm);
  }
}

}  // namespace
