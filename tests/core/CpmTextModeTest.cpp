#include "cpm/TextMode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"a\r\nb\x1A" "junk\r\n", "a\nb"},
      {"\x1A", ""},
      {"x\ry\r", "x\ry\r"},          // a lone CR stays, at the end too
      {"c\r\r\nd", "c\r\nd"},        // the first CR is lone
      {"e\r\x1A" "f", "e\r"},        // a CR before the end mark is lone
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

}  // namespace
