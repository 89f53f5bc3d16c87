/*
 * Converts text byte by byte between PETSCII and ASCII. The two conversions from PETSCII share one
 * loop and differ in the line end passed in and in the end marks that CP/M text gets afterwards. A
 * byte without a counterpart still yields a substitute in the output and is noted in Missing, so
 * conversion never stops on one.
 */
#include "exchange/Text.h"

#include "cpm/TextMode.h"

namespace exchange {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kStandIn = '?';

}  // namespace

void Unmatched::Add(std::size_t offset, std::uint8_t byte) {
  ++Count;
  // Count goes on past the limit: seven unmatched bytes give a Count of 7 and five entries here.
  if (First.size() < kFirstKept) First.push_back({offset, byte});
}

namespace {

// PETSCII text with `lineEnd` at the end of each line.
Converted FromPetscii(std::span<const std::uint8_t> petscii, cbm::Charset charset,
                      std::span<const std::uint8_t> lineEnd, std::size_t extra) {
  Converted out;
  // An estimate only, with one spare byte in sixteen for longer line ends; the vector grows if
  // lines are shorter.
  out.Bytes.reserve(petscii.size() + petscii.size() / 16 + extra);
  for (std::size_t i = 0; i < petscii.size(); ++i) {
    const std::uint8_t c = petscii[i];
    if (c == cbm::kCarriageReturn) {
      out.Bytes.insert(out.Bytes.end(), lineEnd.begin(), lineEnd.end());
    } else if (const std::optional<char> ascii = cbm::ToAscii(c, charset)) {
      out.Bytes.push_back(static_cast<std::uint8_t>(*ascii));
    } else {
      out.Bytes.push_back(kStandIn);
      out.Missing.Add(i, c);
    }
  }
  return out;
}

}  // namespace

Converted PetsciiToCpmText(std::span<const std::uint8_t> petscii, cbm::Charset charset) {
  constexpr std::uint8_t kCrLf[] = {kCr, kLf};
  Converted out = FromPetscii(petscii, charset, kCrLf, kCpmRecord);
  // One end mark at least, then the record filled.
  do {
    // 127 bytes of text get one mark, 128 get a whole further record, and empty input becomes 128
    // marks.
    out.Bytes.push_back(cpm::kEndOfText);
  } while (out.Bytes.size() % kCpmRecord != 0);
  return out;
}

Converted PetsciiToHostText(std::span<const std::uint8_t> petscii, cbm::Charset charset) {
  constexpr std::uint8_t kLfOnly[] = {kLf};
  return FromPetscii(petscii, charset, kLfOnly, 0);
}

Converted CpmTextToPetscii(std::span<const std::uint8_t> cpmText, cbm::Charset charset) {
  Converted out;
  out.Bytes.reserve(cpmText.size());
  for (std::size_t i = 0; i < cpmText.size(); ++i) {
    const std::uint8_t c = cpmText[i];
    if (c == cpm::kEndOfText) break;
    if (c == kCr || c == kLf) {
      out.Bytes.push_back(cbm::kCarriageReturn);
      // Skips the LF of a pair, so CR LF makes one line end; the bound covers a CR as the last
      // byte.
      if (c == kCr && i + 1 < cpmText.size() && cpmText[i + 1] == kLf) ++i;
    } else if (const std::optional<std::uint8_t> petscii = cbm::FromAscii(static_cast<char>(c), charset)) {
      out.Bytes.push_back(*petscii);
    } else {
      const bool lower = c >= 'a' && c <= 'z';
      out.Bytes.push_back(charset == cbm::Charset::UpperGraphics && lower ? static_cast<std::uint8_t>(c - 'a' + 'A')
                                                                          : kStandIn);
      // A letter replaced by its capital counts as unmatched too.
      out.Missing.Add(i, c);
    }
  }
  return out;
}

}  // namespace exchange
