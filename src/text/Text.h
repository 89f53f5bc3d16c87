#pragma once
// Text helpers of every layer: fields padded for listings, bytes in hex and
// items listed in a sentence, as messages show them. Texts are strings of
// 8-bit characters; widths count bytes, which are the characters of a name
// on the disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Appends `text` right-aligned in a field of `width` spaces; a longer text
// goes in whole, never cut. The listings build each line in one string.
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

// "\"text\"": a name in double quotes, as messages show it. Built by
// appending: GCC 12 takes a quote put in front of a temporary string for
// an overlapping copy at -O3 (a false -Wrestrict), which the optimised
// builds treat as an error.
inline std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// "0x0A": a byte in hex, as messages show it.
std::string Hex(std::uint8_t byte);

// "a", "a and b", "a, b and c": items listed in a sentence.
std::string ListedWithAnd(const std::vector<std::string>& items);
// "a", "a or b", "a, b or c": one of them.
std::string ListedWithOr(const std::vector<std::string>& items);

// Whether `text` matches `glob` whole: `*` any run of bytes, `?` any one,
// every other byte itself. Linear in practice, never exponential.
bool GlobMatches(std::string_view glob, std::string_view text);

}  // namespace text
