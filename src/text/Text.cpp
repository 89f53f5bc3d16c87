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

// Shell-style matching of `*` and `?`, byte for byte (a caller that
// matches in any case gives both in one case).
// The last `*` seen is the one to widen on a mismatch, so the work stays
// linear in practice and never exponential.
bool GlobMatches(std::string_view glob, std::string_view text) {
  std::size_t g = 0;
  std::size_t t = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      starAt = g++;
      starText = t;
    } else if (starAt != std::string_view::npos) {
      g = starAt + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

}  // namespace text
