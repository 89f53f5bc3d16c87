/*
 * Converts 8-bit disk characters to UTF-8. Text that IsAscii finds to be plain is appended
 * unchanged; otherwise each byte becomes a code point, through kHighControls for 0x80 to 0x9F and
 * by its own value elsewhere, and AppendUtf8 encodes it.
 */
#include "c64reader/DiskText.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace c64reader {

namespace {

// Code points of the bytes 0x80 to 0x9F in code page 1252.
constexpr std::array<char32_t, 32> kHighControls = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
                                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are the longest form written, which covers code points up to 0xFFFF; the largest in
// the table is 0x2122. Byte 0x80 maps to 0x20AC and comes out as E2 82 AC.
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

// Eight bytes at a time: listing lines are nearly always plain ASCII.
bool IsAscii(std::string_view text) {
  std::uint64_t highBits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    highBits |= word;
  }
  for (; i < text.size(); ++i) highBits |= static_cast<std::uint8_t>(text[i]);
  // The mask takes bit 7 of each of the eight bytes, so the byte order of the words does not
  // matter, and the tail bytes gathered in the lowest byte are covered too.
  return (highBits & 0x8080808080808080u) == 0;
}

void AppendDiskTextAsUtf8(std::string& out, std::string_view diskText) {
  if (IsAscii(diskText)) {
    out.append(diskText);
    return;
  }
  for (const char ch : diskText) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (byte >= 0x80 && byte < 0xA0) {
      AppendUtf8(out, kHighControls[byte - 0x80]);
    } else {
      AppendUtf8(out, byte);
    }
  }
}

std::string DiskTextToUtf8(std::string_view diskText) {
  std::string out;
  out.reserve(diskText.size());
  AppendDiskTextAsUtf8(out, diskText);
  return out;
}

}  // namespace c64reader
