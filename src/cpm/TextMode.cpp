/*
 * Converts text between CP/M and host line ends. TextDecoder carries a held CR and the end mark
 * from one Feed to the next, so a CR LF may be split between pieces, and Finish must follow the
 * last Feed or a final CR is lost.
 */
#include "cpm/TextMode.h"

#include <algorithm>

namespace cpm {

namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';

}  // namespace

void TextDecoder::Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  auto at = bytes.begin();
  while (at != bytes.end() && !ended_) {
    // A CR is held until the next byte says whether it starts a line end.
    if (heldCr_) {
      heldCr_ = false;
      // The LF is not written here but copied by the search below. In CR CR LF the second CR
      // releases the first and is then held itself, giving CR LF.
      if (*at != kLf) out.push_back(kCr);
    }
    // Everything up to the next CR or end mark goes out as it is.
    const auto special = std::find_if(at, bytes.end(), [](std::uint8_t b) { return b == kCr || b == kEndOfText; });
    out.insert(out.end(), at, special);
    if (special == bytes.end()) return;
    if (*special == kEndOfText) {
      ended_ = true;
    } else {
      heldCr_ = true;
    }
    at = special + 1;
  }
}

void TextDecoder::Finish(std::vector<std::uint8_t>& out) {
  if (heldCr_) out.push_back(kCr);
  heldCr_ = false;
}

std::vector<std::uint8_t> EncodeText(std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() + text.size() / 16 + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kLf && (i == 0 || text[i - 1] != kCr)) out.push_back(kCr);
    out.push_back(text[i]);
  }
  out.push_back(kEndOfText);
  return out;
}

std::vector<int> ReadTextFile(const Disk& disk, const File& file, const ByteSink& sink) {
  TextDecoder decoder;
  std::vector<std::uint8_t> converted;
  const std::vector<int> outside = ReadFile(disk, file, [&](std::span<const std::uint8_t> bytes) {
    converted.clear();
    decoder.Feed(bytes, converted);
    // A piece can convert to nothing, such as a lone CR or bytes behind the end mark; the sink is
    // then not called.
    if (!converted.empty()) sink(converted);
  });
  converted.clear();
  decoder.Finish(converted);
  if (!converted.empty()) sink(converted);
  return outside;
}

}  // namespace cpm
