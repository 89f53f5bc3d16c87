#pragma once
// Text helpers for the listing. Names on the disk are strings of 8-bit
// characters, one per entry byte; widths count those characters.

#include <string>

namespace image {

// Right-aligns `text` in a field of `width` spaces; a longer text comes back whole.
std::string PadLeft(const std::string& text, int width);
// Left-aligns `text` in a field of `width` spaces; a longer text comes back whole.
std::string PadRight(const std::string& text, int width);

// The disk's 8-bit characters as UTF-8, for the window, the clipboard and
// host file names. Bytes below 0x80 are ASCII; bytes from 0x80 on are read as
// Windows code page 1252, and the five bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the code points of the same value, so
// every byte is one character and the mapping can be undone.
std::string DiskTextToUtf8(const std::string& diskText);

}  // namespace image
