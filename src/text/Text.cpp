/*
 * Joins items for messages and writes bytes as hex; both list forms share one loop.
 */
#include "text/Text.h"

namespace text {

namespace {

std::string Listed(const std::vector<std::string>& items, std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Of three items, the second follows ", " and the third `last`; a single item gets neither.
    if (i > 0) text += i + 1 == items.size() ? last : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

std::string Hex(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // High half first: 0x3F picks digits 3 and 15.
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

std::string ListedWithAnd(const std::vector<std::string>& items) { return Listed(items, " and "); }

std::string ListedWithOr(const std::vector<std::string>& items) { return Listed(items, " or "); }

}  // namespace text
