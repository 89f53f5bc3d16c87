#pragma once
// The characters of names on the disk as the window shows them. Names on
// the disk are strings of 8-bit characters, one per entry byte.

#include <string>
#include <string_view>

namespace c64reader {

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

}  // namespace c64reader
