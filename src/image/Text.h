#pragma once
// Text helpers for the listing. Names on the disk are strings of 8-bit
// characters, one per entry byte; widths count those characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// Appends `text` right-aligned in a field of `width` spaces; a longer text
// goes in whole, never cut. The listing builds each line in one string.
inline void PadLeft(std::string& out, std::string_view text, int width) {
  const auto length = static_cast<int>(text.size());
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(text);
}

// Appends `text` left-aligned in a field of `width` spaces; never cut.
inline void PadRight(std::string& out, std::string_view text, int width) {
  const auto length = static_cast<int>(text.size());
  out.append(text);
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
}

// The disk's 8-bit characters as UTF-8, for the window, the clipboard and
// host file names. Bytes below 0x80 are ASCII; bytes from 0x80 on are read as
// Windows code page 1252, and the five bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the code points of the same value, so
// every byte is one character and the mapping can be undone.
std::string DiskTextToUtf8(std::string_view diskText);
// The same, appended to `out`.
void AppendDiskTextAsUtf8(std::string& out, std::string_view diskText);
// Whether the text holds only bytes below 0x80, which stay as they are.
bool IsAscii(std::string_view text);

// "0x0A": a byte in hex, as messages show it.
std::string Hex(std::uint8_t byte);

// "a", "a and b", "a, b and c": items listed in a sentence.
std::string ListedWithAnd(const std::vector<std::string>& items);
// "a", "a or b", "a, b or c": one of them.
std::string ListedWithOr(const std::vector<std::string>& items);

}  // namespace image
