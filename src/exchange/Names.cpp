/*
 * Maps file names between the two disks' rules, one function each way, with no state kept. Towards
 * CP/M, stem and type pass through one filter that drops what it cannot use, so different CBM
 * names can end up as the same CP/M name.
 */
#include "exchange/Names.h"

#include <optional>

#include "cbm/Files.h"
#include "cbm/Petscii.h"

namespace exchange {

namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kTypeLength = 3;
constexpr char kDot = '.';

// A letter as its capital, a digit as it is, or nothing.
std::optional<char> Kept(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<char>(c);
  const std::optional<char> ascii = cbm::ToAscii(c, cbm::Charset::UpperLower);
  if (!ascii) return std::nullopt;
  if (*ascii >= 'a' && *ascii <= 'z') return static_cast<char>(*ascii - 'a' + 'A');
  if (*ascii >= 'A' && *ascii <= 'Z') return *ascii;
  return std::nullopt;
}

std::string KeptOf(std::string_view petscii) {
  std::string kept;
  for (const char c : petscii) {
    if (const std::optional<char> k = Kept(static_cast<std::uint8_t>(c))) kept += *k;
  }
  return kept;
}

}  // namespace

std::string CpmNameFor(std::string_view cbmName, std::uint8_t typeCode) {
  std::string_view stem = cbmName;
  std::string type(cbm::TypeName(typeCode));
  if (type == "???") type = "CBM";
  const std::size_t dot = cbmName.rfind(kDot);
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view tail = cbmName.substr(dot + 1);
    const std::string kept = KeptOf(tail);
    // The tail is a type only if the filter dropped nothing from it and something is left before
    // the dot. "A.B-C" keeps two of three characters, so a PRG of that name becomes "ABC.PRG".
    if (!tail.empty() && tail.size() <= kTypeLength && kept.size() == tail.size() &&
        !KeptOf(cbmName.substr(0, dot)).empty()) {
      type = kept;
      stem = cbmName.substr(0, dot);
    }
  }
  // Cutting after the filter keeps dropped characters from using up the eight places: "MY LONG
  // NAME" gives "MYLONGNA".
  std::string name = KeptOf(stem).substr(0, kNameLength);
  if (name.empty()) name = "FILE";
  return name + kDot + type;
}

std::string CbmNameFor(std::string_view cpmName) {
  std::string petscii;
  for (char c : cpmName) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::optional<std::uint8_t> code = cbm::FromAscii(c, cbm::Charset::UpperGraphics);
    const bool reserved = std::string_view("*?,:=\"").find(c) != std::string_view::npos;
    // One byte out for each character in, so 8 + 1 + 3 characters stay within 12 bytes.
    petscii += code && !reserved ? static_cast<char>(*code) : '-';
  }
  return petscii;
}

}  // namespace exchange
