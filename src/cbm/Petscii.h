#pragma once
// PETSCII, the Commodore machines' character code, as the C64 shows it in
// each of its two character sets, against ASCII. Only characters that look
// the same in both have a counterpart:
//   both sets   0x20-0x40 space, punctuation, digits and @; 0x5B [ and
//               0x5D ]; 0x5E and 0x5F, the up and left arrows, which hold
//               the places of ^ and _ as in the ASCII of 1963 that PETSCII
//               grew from; 0x0D, the end of a line (CR).
//   upper/lower-case set   0x41-0x5A lower case a-z; 0x61-0x7A and
//               0xC1-0xDA (the same characters shifted) upper case A-Z,
//               which ASCII's A-Z become as 0xC1-0xDA, as the C64 types
//               them.
//   upper-case/graphics set   0x41-0x5A upper case A-Z; ASCII's lower
//               case has no counterpart (0x61-0x7A and 0xC1-0xDA are
//               graphics).
// Everything else (the pound sign 0x5C, the other control codes, the
// graphics, ASCII's \ ` { | } ~ and its control codes but CR) has none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cbm {

enum class Charset {
  UpperLower,     // the C64's upper/lower-case set, that of most text files
  UpperGraphics,  // the upper-case/graphics set it starts in
};

inline constexpr std::uint8_t kCarriageReturn = 0x0D;

// The ASCII counterpart of a PETSCII byte, or nothing.
std::optional<char> ToAscii(std::uint8_t petscii, Charset charset);
// The PETSCII counterpart of an ASCII character, or nothing.
std::optional<std::uint8_t> FromAscii(char ascii, Charset charset);

// A name as a listing or a message shows it, one line of printable ASCII:
// each character as the upper-case/graphics set shows it, in which
// directories are listed, and the shifted letters (the upper/lower-case
// set's capitals) as lower case; every other byte as "?".
std::string ShownName(std::string_view petscii);

}  // namespace cbm
