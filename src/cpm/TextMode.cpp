#include "cpm/TextMode.h"

namespace cpm {

namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';

}  // namespace

void TextDecoder::Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  for (const std::uint8_t byte : bytes) {
    if (ended_) return;
    // A CR is held until the next byte says whether it starts a line end.
    if (heldCr_) {
      heldCr_ = false;
      if (byte != kLf) out.push_back(kCr);
    }
    if (byte == kEndOfText) {
      ended_ = true;
    } else if (byte == kCr) {
      heldCr_ = true;
    } else {
      out.push_back(byte);
    }
  }
}

void TextDecoder::Finish(std::vector<std::uint8_t>& out) {
  if (heldCr_) out.push_back(kCr);
  heldCr_ = false;
}

std::vector<int> ReadTextFile(const Disk& disk, const File& file, const ByteSink& sink) {
  TextDecoder decoder;
  std::vector<std::uint8_t> converted;
  const std::vector<int> outside = ReadFile(disk, file, [&](std::span<const std::uint8_t> bytes) {
    converted.clear();
    decoder.Feed(bytes, converted);
    if (!converted.empty()) sink(converted);
  });
  converted.clear();
  decoder.Finish(converted);
  if (!converted.empty()) sink(converted);
  return outside;
}

}  // namespace cpm
