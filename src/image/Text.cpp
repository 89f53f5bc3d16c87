/*
 * Pads text by its byte count and turns the disk's 8-bit text into UTF-8 byte by byte, through a
 * table for 0x80 to 0x9F and by the byte's own value elsewhere.
 */
#include "image/Text.h"

#include <array>
#include <cstdint>

namespace image {

std::string PadLeft(const std::string& text, int width) {
  const auto length = static_cast<int>(text.size());
  // Keeps the difference below positive; a negative one would become a huge count in the cast.
  if (length >= width) return text;
  return std::string(static_cast<std::size_t>(width - length), ' ') + text;
}

std::string PadRight(const std::string& text, int width) {
  const auto length = static_cast<int>(text.size());
  if (length >= width) return text;
  return text + std::string(static_cast<std::size_t>(width - length), ' ');
}

namespace {

// Code points of the bytes 0x80 to 0x9F in code page 1252.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Has no four-byte form, so `c` must stay below 0x10000; 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string DiskTextToUtf8(const std::string& diskText) {
  std::string out;
  out.reserve(diskText.size());
  for (const char ch : diskText) {
    // Where char is signed, bytes from 0x80 on would be negative and miss the table without this
    // cast.
    const auto byte = static_cast<std::uint8_t>(ch);
    if (byte >= 0x80 && byte < 0xA0) {
      AppendUtf8(out, kHighControls[byte - 0x80]);
    } else {
      // From 0xA0 on the code page matches Unicode: 0xE9 becomes C3 A9.
      AppendUtf8(out, byte);
    }
  }
  return out;
}

}  // namespace image
