/*
 * Translates single bytes between PETSCII and ASCII by range tests and fixed offsets, with no
 * table and no state. Both directions first pass on the bytes that are the same in both codes,
 * then treat letters by character set, and give nothing for the rest. ShownName builds on ToAscii,
 * trying one set and then the other for each byte.
 */
#include "cbm/Petscii.h"

namespace cbm {

namespace {

// The characters both sets show alike, the letters aside.
bool Shared(std::uint8_t c) { return (c >= 0x20 && c <= 0x40) || c == 0x5B || c == 0x5D || c == 0x5E || c == 0x5F; }

}  // namespace

std::optional<char> ToAscii(std::uint8_t petscii, Charset charset) {
  if (petscii == kCarriageReturn || Shared(petscii)) return static_cast<char>(petscii);
  const bool plain = petscii >= 0x41 && petscii <= 0x5A;
  if (charset == Charset::UpperGraphics) {
    if (plain) return static_cast<char>(petscii);
    return std::nullopt;
  }
  if (plain) return static_cast<char>(petscii + ('a' - 'A'));
  // Two ranges give the same capitals: 0x61 less 0x20 and 0xC1 less 0x80 are both 0x41, A.
  // FromAscii turns A into 0xC1, so 0x61 does not survive a round trip.
  if (petscii >= 0x61 && petscii <= 0x7A) return static_cast<char>(petscii - ('a' - 'A'));
  if (petscii >= 0xC1 && petscii <= 0xDA) return static_cast<char>(petscii - 0x80);
  return std::nullopt;
}

std::optional<std::uint8_t> FromAscii(char ascii, Charset charset) {
  const auto c = static_cast<std::uint8_t>(ascii);
  if (c == kCarriageReturn || Shared(c)) return c;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  if (charset == Charset::UpperGraphics) {
    if (upper) return c;
    return std::nullopt;
  }
  if (lower) return static_cast<std::uint8_t>(c - ('a' - 'A'));
  if (upper) return static_cast<std::uint8_t>(c + 0x80);
  return std::nullopt;
}

std::string ShownName(std::string_view petscii) {
  std::string shown;
  for (const char byte : petscii) {
    const auto c = static_cast<std::uint8_t>(byte);
    // ToAscii accepts a CR, so it is ruled out here and, by the 0x61 bound, below. 0xC1 has no
    // counterpart in the first set, gives A in the second and is shown as a.
    if (c != kCarriageReturn && ToAscii(c, Charset::UpperGraphics)) {
      shown += static_cast<char>(c);
    } else if (const std::optional<char> letter = ToAscii(c, Charset::UpperLower); letter && c >= 0x61) {
      shown += static_cast<char>(*letter - 'A' + 'a');
    } else {
      shown += '?';
    }
  }
  return shown;
}

}  // namespace cbm
